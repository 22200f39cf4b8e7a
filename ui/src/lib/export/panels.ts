/*
 * The panels of the export screen, one per kind of export, in the order of its list. Each panel
 * gets the open project and starts its own exports.
 */
import type { Component } from 'svelte';
import type { ZezeraProject } from '$lib/document/types';
import ImageExportPanel from './components/ImageExportPanel.svelte';
import VideoExportPanel from './components/VideoExportPanel.svelte';

export interface ExportPanelProps {
  project: ZezeraProject;
  /** Hands back to the editor (a video export then runs in the background). */
  onclose: () => void;
}

export interface ExportPanel {
  id: string;
  label: string;
  component: Component<ExportPanelProps>;
}

export const EXPORT_PANELS: readonly ExportPanel[] = [
  { id: 'video', label: 'Vidéo', component: VideoExportPanel },
  { id: 'image', label: 'Image de la bande', component: ImageExportPanel },
];
