/*
 * The panels of the export screen, one per kind of export, in the order of its list. Each panel
 * gets the open project and starts its own exports.
 */
import type { Component } from 'svelte';
import type { ZezeraProject } from '$lib/document/types';
import AudioExportPanel from './components/AudioExportPanel.svelte';
import DetxExportPanel from './components/DetxExportPanel.svelte';
import ImageExportPanel from './components/ImageExportPanel.svelte';
import SubtitleExportPanel from './components/SubtitleExportPanel.svelte';
import VideoExportPanel from './components/VideoExportPanel.svelte';
import CastExportPanel from '$lib/documents/components/CastExportPanel.svelte';
import CroisilleExportPanel from '$lib/documents/components/CroisilleExportPanel.svelte';

export interface ExportPanelProps {
  project: ZezeraProject;
  /** Hands back to the editor (a video export then runs in the background). */
  onclose: () => void;
}

export interface ExportPanel {
  id: string;
  label: string;
  component: Component<ExportPanelProps>;
  /** Works on the project as it is, whatever adaptation version is chosen. */
  sourceOnly?: boolean;
}

export const EXPORT_PANELS: readonly ExportPanel[] = [
  { id: 'video', label: 'Vidéo', component: VideoExportPanel },
  { id: 'audio', label: 'Audio', component: AudioExportPanel, sourceOnly: true },
  { id: 'image', label: 'Image de la bande', component: ImageExportPanel },
  { id: 'srt', label: 'Sous-titres', component: SubtitleExportPanel },
  { id: 'detx', label: 'Cappella', component: DetxExportPanel },
  { id: 'croisille', label: 'Croisillé', component: CroisilleExportPanel },
  { id: 'cast', label: 'Comédiens', component: CastExportPanel, sourceOnly: true },
];
