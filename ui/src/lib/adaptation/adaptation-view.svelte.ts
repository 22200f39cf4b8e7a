/* What the adaptation workspace shows; in memory only, reset when the editor closes. */
export class AdaptationView {
  /** A version is shown in place of the band. */
  active = $state(false);
  versionId: string | null = $state(null);
  /** Adapted phrases selected in the list. */
  selected: string[] = $state([]);

  /** Opens the workspace on the version shown last, else the first one. */
  open(versionIds: readonly string[]): void {
    const kept = this.versionId && versionIds.includes(this.versionId) ? this.versionId : null;
    this.versionId = kept ?? versionIds[0] ?? null;
    this.active = true;
  }

  show(versionId: string): void {
    if (versionId !== this.versionId) this.selected = [];
    this.versionId = versionId;
    this.active = true;
  }

  leave(): void {
    this.active = false;
    this.selected = [];
  }

  reset(): void {
    this.leave();
    this.versionId = null;
  }
}

export const adaptationView = new AdaptationView();
