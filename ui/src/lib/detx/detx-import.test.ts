import { beforeEach, describe, expect, it } from 'vitest';
import type { NoticeKind } from '$lib/bridge';
import { createWorld, USER_FOLDER, type World } from '$lib/session/test-world';
import type { ProjectRecord } from '$lib/projects';
import { DetxImport, DETX_NOTICE_MS, DETX_UNREADABLE } from './detx-import.svelte';

const DETX = `<?xml version="1.0" encoding="UTF-8"?>
<detx>
  <header><cappella version="3.7.0"/><videofile timestamp="01:00:00:00">/films/ep1.mp4</videofile></header>
  <roles><role id="ana" name="Ana" color="#ff0000"/></roles>
  <body>
    <line role="ana" track="0">
      <lipsync timecode="01:00:01:00" type="in_open"/><text>Un</text>
      <lipsync timecode="01:00:02:00" type="mpb"/><lipsync timecode="01:00:04:00" type="mpb"/>
      <text>Deux</text><lipsync timecode="01:00:05:00" type="out_open"/>
    </line>
  </body>
</detx>`;

describe('DETX import', () => {
  let world: World;
  let notices: [string, NoticeKind, number | undefined][];
  let listed: ProjectRecord[];
  let opened: [string, { markDirty: boolean }][];
  let detx: DetxImport;
  let leaves: boolean;
  let remembered: string[];

  beforeEach(() => {
    world = createWorld();
    notices = [];
    listed = [];
    opened = [];
    leaves = true;
    remembered = [];
    detx = new DetxImport({
      fs: world.fs,
      files: world.files,
      index: world.index,
      listed: (record) => listed.push(record),
      openProject: async (id, options) => void opened.push([id, options]),
      mayLeave: async () => leaves,
      notify: (message, kind, ms) => void notices.push([message, kind, ms]),
      rememberFolder: (path) => void remembered.push(path),
    });
  });

  it('makes a named project of the file, writes it where asked and opens it as unsaved', async () => {
    world.fs.put(`${USER_FOLDER}/Épisode 1.detx`, DETX);
    await detx.begin(`${USER_FOLDER}/Épisode 1.detx`);
    expect(detx.pending).toMatchObject({
      suggestedName: 'Épisode 1',
      lineCount: 1,
      splitLineCount: 2,
    });

    await detx.confirm('  Doublage ', 1, { location: `${USER_FOLDER}/`, rememberFolder: true });
    expect(detx.pending).toBeNull();
    expect(remembered).toEqual([`${USER_FOLDER}/Doublage.zezera`]);
    expect(listed).toHaveLength(1);
    const record = listed[0];
    expect(record).toMatchObject({
      name: 'Doublage',
      path: `${USER_FOLDER}/Doublage.zezera`,
      tracksCount: 2,
    });
    expect(opened).toEqual([[record.id, { markDirty: true }]]);
    const saved = world.read(record.path);
    expect(saved.phrases.map((p) => [p.text, p.startTime, p.endTime])).toEqual([
      ['Un', 1, 2],
      ['Deux', 4, 5],
    ]);
    expect(saved.video.source?.path).toBe('/films/ep1.mp4');
    expect(await world.index.getProjectById(record.id)).toMatchObject({
      videoPath: '/films/ep1.mp4',
    });
  });

  it('takes the video of a Windows path from beside the DETX file, else keeps the path', async () => {
    const imported = async (video: string) => {
      const file = `${USER_FOLDER}/Série/ep.detx`;
      world.fs.put(file, DETX.replace('/films/ep1.mp4', video));
      await detx.begin(file);
      await detx.confirm(`Essai ${listed.length}`, 0, {
        location: `${USER_FOLDER}/`,
        rememberFolder: false,
      });
      return world.read(listed.at(-1)!.path).video.source?.path;
    };
    world.fs.put(`${USER_FOLDER}/Série/film.mp4`, 'vidéo');
    expect(await imported('D:\\Montage\\film.mp4')).toBe(`${USER_FOLDER}/Série/film.mp4`);
    expect(await imported('\\\\serveur\\partage\\film.mp4')).toBe(`${USER_FOLDER}/Série/film.mp4`);
    expect(await imported('D:\\Montage\\absent.mp4')).toBe('D:\\Montage\\absent.mp4');
  });

  it('reports an unreadable file and changes nothing', async () => {
    const hostile: [string, string][] = [
      [
        'entities.detx',
        '<!DOCTYPE detx [<!ENTITY x SYSTEM "file:///etc/passwd">]><detx>&x;</detx>',
      ],
      ['binaire.detx', '\u0000\u0001\u0002'],
      ['cassé.detx', '<detx><header>'],
    ];
    for (const [name, text] of hostile) world.fs.put(`${USER_FOLDER}/${name}`, text);
    const before = world.fs.list(USER_FOLDER);
    for (const [name] of [...hostile, ['absent.detx']]) await detx.begin(`${USER_FOLDER}/${name}`);
    expect(detx.pending).toBeNull();
    expect(notices).toEqual([
      [
        `${DETX_UNREADABLE}\nLigne 1, colonne 1 : déclarations DOCTYPE refusées (les entités ne sont pas lues).`,
        'error',
        DETX_NOTICE_MS,
      ],
      [
        `${DETX_UNREADABLE}\nLigne 1, colonne 1 : caractère interdit (fichier binaire ?).`,
        'error',
        DETX_NOTICE_MS,
      ],
      [
        `${DETX_UNREADABLE}\nLigne 1, colonne 15 : élément <header> non fermé.`,
        'error',
        DETX_NOTICE_MS,
      ],
      [
        `${DETX_UNREADABLE}\nfichier introuvable : ${USER_FOLDER}/absent.detx`,
        'error',
        DETX_NOTICE_MS,
      ],
    ]);
    expect(world.fs.list(USER_FOLDER)).toEqual(before);
    expect(listed).toEqual([]);
  });

  it('offers the title of the file as the name, and writes nothing while the open project stays', async () => {
    world.fs.put(
      `${USER_FOLDER}/ep12.detx`,
      DETX.replace(
        '<cappella version="3.7.0"/>',
        '<title> La  Fuite </title><episode number="12"/>',
      ),
    );
    await detx.begin(`${USER_FOLDER}/ep12.detx`);
    expect(detx.pending?.suggestedName).toBe('La Fuite');
    const before = world.fs.list(USER_FOLDER);
    leaves = false;
    const place = { location: `${USER_FOLDER}/La Fuite`, rememberFolder: false };
    await detx.confirm('La Fuite', 1, place);
    expect(detx.pending).not.toBeNull();
    expect(world.fs.list(USER_FOLDER)).toEqual(before);
    expect([listed, opened]).toEqual([[], []]);
    leaves = true;
    await detx.confirm('La Fuite', 1, place);
    expect(opened).toHaveLength(1);
    expect(remembered).toEqual([]);
  });

  it('keeps the dialog open on a pause that is not a number', async () => {
    world.fs.put(`${USER_FOLDER}/a.detx`, DETX);
    await detx.begin(`${USER_FOLDER}/a.detx`);
    await expect(
      detx.confirm('A', -1, { location: `${USER_FOLDER}/A`, rememberFolder: false }),
    ).rejects.toThrow('La pause minimale doit être un nombre positif ou nul.');
    expect(detx.pending).not.toBeNull();
    expect(listed).toEqual([]);
  });
});
