/* A side-panel tab asked for from outside the editor page (the export screen), opened by it. */
import type { SidePanelTab } from './actions';

class PanelRequest {
  tab: SidePanelTab | null = $state(null);

  /** The tab asked for, once: the request is cleared as it is taken. */
  take(): SidePanelTab | null {
    const tab = this.tab;
    this.tab = null;
    return tab;
  }
}

export const panelRequest = new PanelRequest();
