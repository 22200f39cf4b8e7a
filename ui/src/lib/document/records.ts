/** A plain JSON object (not null, not a list). */
export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** `parent[key]` as an object, created empty when it is not one. */
export function childRecord(parent: Record<string, unknown>, key: string): Record<string, unknown> {
  const child = parent[key];
  if (isRecord(child)) return child;
  const created: Record<string, unknown> = {};
  parent[key] = created;
  return created;
}

export function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

export function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}
