/*
 * The panels of the export screen, one per kind of export, in the order of its list. Each panel
 * gets the open project and starts its own exports.
 */
import type { Component } from 'svelte';
import type { ZezeraProject } from '$lib/document/types';
import type { ExportCategory } from '$lib/settings/export-settings';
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

export type ExportGroup = 'Médias' | 'Documents' | 'Production';

export interface ExportPanel {
  /** Also the category the export settings keep for it. */
  id: ExportCategory;
  label: string;
  /** The file formats offered, as shown beside the label. */
  formats: string;
  description: string;
  group: ExportGroup;
  component: Component<ExportPanelProps>;
  /** Works on the project as it is, whatever adaptation version is chosen. */
  sourceOnly?: boolean;
}

export const EXPORT_PANELS: readonly ExportPanel[] = [
  {
    id: 'video',
    label: 'Vidéo',
    formats: 'MP4',
    description: 'La vidéo avec la bande incrustée, prête à partager',
    group: 'Médias',
    component: VideoExportPanel,
  },
  {
    id: 'audio',
    label: 'Audio',
    formats: 'WAV, MP3',
    description: 'Un fichier audio seul : la piste que vous entendez à la lecture',
    group: 'Médias',
    component: AudioExportPanel,
    sourceOnly: true,
  },
  {
    id: 'image',
    label: 'Image',
    formats: 'PNG',
    description: 'La bande zezera seule en une grande image, à imprimer ou archiver',
    group: 'Médias',
    component: ImageExportPanel,
  },
  {
    id: 'srt',
    label: 'Sous-titres',
    formats: 'SRT, ASS',
    description: 'Le texte et les temps de chaque réplique',
    group: 'Documents',
    component: SubtitleExportPanel,
  },
  {
    id: 'rtf',
    label: 'Croisillé',
    formats: 'RTF, PDF',
    description: 'Le document de production : grille par boucles et rôles, lignage, script',
    group: 'Documents',
    component: CroisilleExportPanel,
  },
  {
    id: 'detx',
    label: 'Cappella',
    formats: 'DETX',
    description: 'Le projet complet, à rouvrir dans Cappella ou à réimporter dans Velmiran',
    group: 'Documents',
    component: DetxExportPanel,
  },
  {
    id: 'roles',
    label: 'Comédiens',
    formats: 'PDF',
    description: 'Des documents à distribuer aux comédiens et à la production',
    group: 'Production',
    component: CastExportPanel,
    sourceOnly: true,
  },
];

/**
 * The panel the screen opens on: the one asked for, else the category chosen last (a panel's id
 * is the category the export settings keep), else "Vidéo".
 */
export function openingPanel(asked: string | null, lastCategory: string): ExportCategory {
  const known = (id: string | null) => EXPORT_PANELS.some((panel) => panel.id === id);
  const id = asked && known(asked) ? asked : known(lastCategory) ? lastCategory : 'video';
  return id as ExportCategory;
}

/** What choosing a panel keeps in the export settings: its category, and for two of them a type. */
export function chosenCategory(id: ExportCategory): { category: ExportCategory; type?: string } {
  if (id === 'video') return { category: id, type: 'video' };
  if (id === 'image') return { category: id, type: 'zezera' };
  return { category: id };
}

/** The panels under their group headings, groups in the order of their first panel. */
export function panelGroups(): { group: ExportGroup; panels: ExportPanel[] }[] {
  const groups: { group: ExportGroup; panels: ExportPanel[] }[] = [];
  for (const panel of EXPORT_PANELS) {
    const known = groups.find((g) => g.group === panel.group);
    if (known) known.panels.push(panel);
    else groups.push({ group: panel.group, panels: [panel] });
  }
  return groups;
}
