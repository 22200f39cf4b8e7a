import { describe, expect, it } from 'vitest';
import { ProjectLocation, type LocationFiles } from './project-location.svelte';

/** Suggestions answered when the test says so, a save dialog's answer, and the files on disk. */
function files(existing: string[] = []) {
  const pending: ((path: string) => void)[] = [];
  let chosen: string | null = null;
  const fake: LocationFiles = {
    suggestProjectFilePath: (name) =>
      new Promise((resolve) => pending.push(() => resolve(`/Films/${name}.zezera`))),
    chooseProjectFilePath: async () => chosen,
    absolutePathExists: async (path) => existing.includes(path),
  };
  return {
    fake,
    answer: (index: number) => pending[index](''),
    choose: (path: string) => (chosen = path),
  };
}

describe('the location of a new project', () => {
  it('keeps only the latest suggestion, and none once the user typed a path', async () => {
    const disk = files();
    const place = new ProjectLocation(disk.fake);
    const first = place.suggest('Ep');
    const second = place.suggest('Ep 1');
    disk.answer(1);
    await second;
    disk.answer(0);
    await first;
    expect(place.location).toBe('/Films/Ep 1.zezera');

    place.location = '/Ailleurs/mien.zezera';
    place.typed();
    const third = place.suggest('Ep 12');
    await third;
    expect(place.location).toBe('/Ailleurs/mien.zezera');
  });

  it('leaves a path alone while its field is being typed in', async () => {
    const disk = files();
    const place = new ProjectLocation(disk.fake);
    const suggestion = place.suggest('Ep', () => true);
    disk.answer(0);
    await suggestion;
    expect(place.location).toBe('');
  });

  it('asks once before replacing a file, and again after a failed write', async () => {
    const place = new ProjectLocation(files(['/Films/Film_1.zezera']).fake);
    place.location = '/Films/';
    expect(await place.asksOverwrite('Film 1')).toBe(true);
    expect(place.confirmOverwrite).toBe(true);
    expect(await place.asksOverwrite('Film 1')).toBe(false);
    place.failed();
    expect(await place.asksOverwrite('Film 1')).toBe(true);
    place.location = '/Films/Film 2';
    place.typed();
    expect(await place.asksOverwrite('Film 2')).toBe(false);
  });

  it('takes the suggestion when confirmed before it came', async () => {
    const disk = files(['/Films/Vite.zezera']);
    const place = new ProjectLocation(disk.fake);
    const asked = place.asksOverwrite('Vite');
    await Promise.resolve();
    disk.answer(0);
    expect(await asked).toBe(true);
    expect(place.location).toBe('/Films/Vite.zezera');
  });

  it('takes the path chosen in the save dialog and stops following the name', async () => {
    const disk = files();
    const place = new ProjectLocation(disk.fake);
    disk.choose('/Choisi/Film.zezera');
    expect(await place.choose('Film')).toBeNull();
    expect(place.location).toBe('/Choisi/Film.zezera');
    await place.suggest('Autre');
    expect(place.location).toBe('/Choisi/Film.zezera');
  });
});
