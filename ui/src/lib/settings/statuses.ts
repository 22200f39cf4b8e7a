import { filterRecord, isFiniteNumber, isRecord, isText } from './values';

/** The user's change to a built-in status; each field replaces the built-in one. */
export interface StatusOverride {
  label?: string;
  color?: string;
  order?: number;
}

export interface CustomStatus {
  key: string;
  label: string;
  color?: string;
  order?: number;
}

export interface Status {
  key: string;
  label: string;
  color: string;
  order: number;
  builtIn: boolean;
}

/** The status fields of the preferences. */
export interface StatusFields {
  statusOverrides: Record<string, StatusOverride>;
  customStatuses: CustomStatus[];
  homeStatusFilter: string;
}

export const DEFAULT_STATUS = 'en-preparation';

export const BUILT_IN_STATUSES: readonly Status[] = [
  { key: 'en-preparation', label: 'En préparation', color: '#fbbf24', order: 0, builtIn: true },
  { key: 'doublage', label: 'En cours', color: '#4ade80', order: 1, builtIn: true },
  { key: 'termine', label: 'Terminé', color: '#8b93a7', order: 2, builtIn: true },
];

/** Extra statuses the user can add in one step. */
export const SUGGESTED_STATUSES: readonly Required<Omit<CustomStatus, 'order'>>[] = [
  { key: 'a-doubler', label: 'À doubler', color: '#fca5a5' },
  { key: 'a-mixer', label: 'À mixer', color: '#93c5fd' },
  { key: 'mixage', label: 'Mixage', color: '#60a5fa' },
];

/** How a status key missing from the catalogue shows; it sorts after every other status. */
export const UNKNOWN_STATUS: Omit<Status, 'key'> = {
  label: 'À définir',
  color: '#5b6472',
  order: Number.POSITIVE_INFINITY,
  builtIn: false,
};

const CUSTOM_COLOR = '#8b93a7';
const CUSTOM_ORDER = 100;

export function isBuiltInStatus(key: string): boolean {
  return BUILT_IN_STATUSES.some((status) => status.key === key);
}

function trimmedOrNone(value: unknown): string | undefined {
  return isText(value) && value.trim() ? value.trim() : undefined;
}

/** Built-in statuses with their overrides, then the custom ones, sorted by order. */
export function statusCatalogue(fields: Omit<StatusFields, 'homeStatusFilter'>): Status[] {
  const builtIn = BUILT_IN_STATUSES.map((status) => {
    const override = fields.statusOverrides[status.key] ?? {};
    return {
      ...status,
      label: trimmedOrNone(override.label) ?? status.label,
      color: trimmedOrNone(override.color) ?? status.color,
      order: override.order ?? status.order,
    };
  });
  const custom = fields.customStatuses.map((status) => ({
    key: status.key,
    label: status.label,
    color: status.color ?? CUSTOM_COLOR,
    order: status.order ?? CUSTOM_ORDER,
    builtIn: false,
  }));
  return [...builtIn, ...custom].sort((a, b) => a.order - b.order);
}

/** The key a project's status counts as: unknown keys and non-texts count as the default. */
export function effectiveStatusKey(status: unknown, catalogue: readonly Status[]): string {
  return catalogue.some((entry) => entry.key === status) ? (status as string) : DEFAULT_STATUS;
}

/** How a status shows: its catalogue entry, else "À définir". */
export function displayedStatus(status: unknown, catalogue: readonly Status[]): Status {
  return (
    catalogue.find((entry) => entry.key === status) ?? {
      key: isText(status) ? status : '',
      ...UNKNOWN_STATUS,
    }
  );
}

function normalisedOverride(value: unknown): StatusOverride {
  const raw = isRecord(value) ? value : {};
  return {
    ...(isText(raw.label) && { label: raw.label }),
    ...(isText(raw.color) && { color: raw.color }),
    ...(isFiniteNumber(raw.order) && { order: raw.order }),
  };
}

/** Overrides of built-in statuses only, each with the fields of the right type. */
export function normaliseStatusOverrides(value: unknown): Record<string, StatusOverride> {
  const builtIn = filterRecord(value, (entry, key): entry is unknown => {
    return isBuiltInStatus(key) && isRecord(entry);
  });
  return Object.fromEntries(
    Object.entries(builtIn).map(([key, entry]) => [key, normalisedOverride(entry)]),
  );
}

/** Custom statuses with a text key and label; built-in and repeated keys are dropped. */
export function normaliseCustomStatuses(value: unknown): CustomStatus[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const kept: CustomStatus[] = [];
  for (const raw of value) {
    if (!isRecord(raw) || !isText(raw.key) || !raw.key || !isText(raw.label)) continue;
    if (isBuiltInStatus(raw.key) || seen.has(raw.key)) continue;
    seen.add(raw.key);
    kept.push({
      key: raw.key,
      label: raw.label,
      ...(isText(raw.color) && { color: raw.color }),
      ...(isFiniteNumber(raw.order) && { order: raw.order }),
    });
  }
  return kept;
}

/** The status filter when it names a status of the catalogue, else "all". */
export function visibleStatusFilter(fields: StatusFields): string {
  const filter = fields.homeStatusFilter;
  return statusCatalogue(fields).some((status) => status.key === filter) ? filter : 'all';
}

/** Label without diacritics, lower-cased, runs of other characters than a-z and 0-9 as "-". */
function statusSlug(label: string): string {
  const slug = label
    .normalize('NFD')
    .replace(/\p{M}/gu, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return slug || 'statut';
}

/** "u-" + the slug of the label, with "-2", "-3"… until no status has that key. */
export function newCustomStatusKey(label: string, catalogue: readonly Status[]): string {
  const base = `u-${statusSlug(label)}`;
  const taken = (key: string) => catalogue.some((status) => status.key === key);
  let key = base;
  for (let counter = 2; taken(key); counter++) key = `${base}-${counter}`;
  return key;
}

function isCustom(fields: StatusFields, key: string): boolean {
  return fields.customStatuses.some((status) => status.key === key);
}

function withoutEmpty<T extends object>(record: T): T | undefined {
  return Object.keys(record).length ? record : undefined;
}

function withOverride<T extends StatusFields>(
  fields: T,
  key: string,
  override: StatusOverride | undefined,
): T {
  const statusOverrides = { ...fields.statusOverrides };
  if (override) statusOverrides[key] = override;
  else delete statusOverrides[key];
  return { ...fields, statusOverrides };
}

function withCustom<T extends StatusFields>(
  fields: T,
  key: string,
  change: (status: CustomStatus) => CustomStatus,
): T {
  return {
    ...fields,
    customStatuses: fields.customStatuses.map((status) =>
      status.key === key ? change(status) : status,
    ),
  };
}

/** Sets `field` to the trimmed text, or removes it when the trimmed text is empty. */
function withText<T extends { label?: string; color?: string }>(
  record: T,
  field: 'label' | 'color',
  text: string,
): T {
  const copy = { ...record };
  const trimmed = text.trim();
  if (trimmed) copy[field] = trimmed;
  else delete copy[field];
  return copy;
}

/**
 * Renames or recolours a status: a custom one in the custom list, a built-in one through its
 * override. An emptied colour goes back to the default; an emptied label removes a built-in
 * override's label and leaves a custom label as it was (a custom status always has a label).
 */
export function restyleStatus<T extends StatusFields>(
  fields: T,
  key: string,
  change: { label?: string; color?: string },
): T {
  const apply = <R extends { label?: string; color?: string }>(record: R): R => {
    let next = record;
    if (change.label !== undefined) next = withText(next, 'label', change.label);
    if (change.color !== undefined) next = withText(next, 'color', change.color);
    return next;
  };
  if (isCustom(fields, key)) {
    return withCustom(fields, key, (status) => {
      const next = apply(status);
      return { ...next, label: next.label ?? status.label };
    });
  }
  if (!isBuiltInStatus(key)) return fields;
  return withOverride(fields, key, withoutEmpty(apply(fields.statusOverrides[key] ?? {})));
}

/** Drops a built-in status's label and colour override, keeping its order. */
export function resetStatusOverride<T extends StatusFields>(fields: T, key: string): T {
  const order = fields.statusOverrides[key]?.order;
  if (!isBuiltInStatus(key)) return fields;
  return withOverride(fields, key, order === undefined ? undefined : { order });
}

/** Each listed key's index becomes its order. */
export function reorderStatuses<T extends StatusFields>(fields: T, keys: readonly string[]): T {
  return keys.reduce((next, key, order) => {
    if (isCustom(next, key)) return withCustom(next, key, (status) => ({ ...status, order }));
    if (!isBuiltInStatus(key)) return next;
    return withOverride(next, key, { ...next.statusOverrides[key], order });
  }, fields);
}

/** The catalogue's keys with `key` moved by `delta` places; null when it cannot move that way. */
export function movedStatusKeys(
  catalogue: readonly Status[],
  key: string,
  delta: number,
): string[] | null {
  const keys = catalogue.map((status) => status.key);
  const from = keys.indexOf(key);
  const to = from + delta;
  if (from < 0 || to < 0 || to >= keys.length) return null;
  keys.splice(from, 1);
  keys.splice(to, 0, key);
  return keys;
}

/** Adds a custom status named `label`; null (nothing added) for an empty label. */
export function addCustomStatus<T extends StatusFields>(
  fields: T,
  label: string,
  color?: string,
): { fields: T; key: string } | null {
  const trimmed = label.trim();
  if (!trimmed) return null;
  const key = newCustomStatusKey(trimmed, statusCatalogue(fields));
  const status: CustomStatus = {
    key,
    label: trimmed,
    ...(color?.trim() && { color: color.trim() }),
    order: CUSTOM_ORDER + fields.customStatuses.length,
  };
  return { fields: { ...fields, customStatuses: [...fields.customStatuses, status] }, key };
}

/** Adds the suggested statuses of `keys` that are not there yet, ordered after the custom list. */
export function addSuggestedStatuses<T extends StatusFields>(
  fields: T,
  keys: readonly string[],
): T {
  return keys.reduce((next, key) => {
    const suggested = SUGGESTED_STATUSES.find((status) => status.key === key);
    if (!suggested || statusCatalogue(next).some((status) => status.key === key)) return next;
    const status = { ...suggested, order: CUSTOM_ORDER + next.customStatuses.length };
    return { ...next, customStatuses: [...next.customStatuses, status] };
  }, fields);
}

/** Removes a custom status (built-in ones stay); a filter on it falls back to "all". */
export function deleteCustomStatus<T extends StatusFields>(fields: T, key: string): T {
  if (!isCustom(fields, key)) return fields;
  return {
    ...fields,
    customStatuses: fields.customStatuses.filter((status) => status.key !== key),
    homeStatusFilter: fields.homeStatusFilter === key ? 'all' : fields.homeStatusFilter,
  };
}
