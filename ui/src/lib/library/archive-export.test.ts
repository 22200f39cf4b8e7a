import { describe, expect, it, vi } from 'vitest';
import {
  exportOpenProjectArchive,
  NOT_ON_DISK,
  type ArchivedProject,
  type OpenProjectArchivePorts,
} from './archive-export';

const VOYAGE: ArchivedProject = {
  id: 'p1',
  name: ' Voyage : été 2026 ',
  path: '/films/Voyage.zezera',
  videoPath: '/films/film.mp4',
};

/** Ports over the open project `onDisk`, the user choosing `chosen` in the save dialog. */
function ports(options: { onDisk?: ArchivedProject | null; chosen?: string | null } = {}) {
  const steps: string[] = [];
  const ports = {
    busy: vi.fn(() => false),
    save: vi.fn(async () => void steps.push('save')),
    onDisk: vi.fn(() => (options.onDisk === undefined ? VOYAGE : options.onDisk)),
    folder: vi.fn(async () => '/home/ines/Projets'),
    chooseArchivePath: vi.fn(async (defaultPath: string) => {
      steps.push(`choose ${defaultPath}`);
      return options.chosen === undefined ? '/sauvegardes/v.zezerapkg' : options.chosen;
    }),
    write: vi.fn(async (project: ArchivedProject, archivePath: string) => {
      steps.push(`write ${project.path} ${archivePath}`);
    }),
    track: vi.fn(),
    notify: vi.fn(),
  } satisfies OpenProjectArchivePorts;
  return { ports, steps };
}

describe("the open project's archive", () => {
  it('saves, proposes a safe name in the projects folder, then writes and records it', async () => {
    const { ports: p, steps } = ports();
    await exportOpenProjectArchive(p);
    expect(steps).toEqual([
      'save',
      'choose /home/ines/Projets/Voyage__été_2026.zezerapkg',
      'write /films/Voyage.zezera /sauvegardes/v.zezerapkg',
    ]);
    expect(p.track).toHaveBeenCalledWith('project.exported_archive', { withVideo: true });
  });

  it('archives the last version on disk when the save fails', async () => {
    const { ports: p, steps } = ports();
    p.save.mockRejectedValue(new Error('disque plein'));
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    await exportOpenProjectArchive(p);
    expect(logged).toHaveBeenCalled();
    expect(steps.at(-1)).toBe('write /films/Voyage.zezera /sauvegardes/v.zezerapkg');
  });

  it('refuses a project without a file on disk, with the error for 6 s', async () => {
    const { ports: p } = ports({ onDisk: null });
    await exportOpenProjectArchive(p);
    expect(p.notify).toHaveBeenCalledWith(NOT_ON_DISK, 'error', 6000);
    expect(p.chooseArchivePath).not.toHaveBeenCalled();
  });

  it('writes nothing when the dialog is cancelled, records nothing when writing fails', async () => {
    const cancelled = ports({ chosen: null }).ports;
    await exportOpenProjectArchive(cancelled);
    expect(cancelled.write).not.toHaveBeenCalled();
    const failing = ports().ports;
    failing.write.mockRejectedValue(new Error("Impossible d'écrire l'archive"));
    await exportOpenProjectArchive(failing);
    expect(failing.track).not.toHaveBeenCalled();
  });

  it('does nothing, not even a save, while another archive operation runs', async () => {
    const { ports: p, steps } = ports();
    p.busy.mockReturnValue(true);
    await exportOpenProjectArchive(p);
    expect(steps).toEqual([]);
  });
});
