import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { OutputSelection, ProjectPlan, SessionCommand } from './audio-engine';
import { FakeAudioEngine, FakeVideo, FrameVideo } from './fake-engine';
import { NativePlayer, startOutcomeText } from './native-player';

const SELECTION: OutputSelection = {
  host: 'alsa',
  deviceKey: null,
  channels: [0, 1],
  sampleRate: null,
  buffer: { kind: 'default' },
};

const PLAN: ProjectPlan = {
  generation: 1,
  projectId: 'p1',
  sampleRate: 48_000,
  speed: 1,
  durationFrames: 60 * 48_000,
  masterGain: 0.75,
  muted: false,
  sources: [
    {
      id: 'base:0',
      mediaKey: '/films/a.mp4',
      audioIndex: 0,
      startFrame: 0,
      sourceStartFrame: 0,
      frameCount: 60 * 48_000,
      gain: 1,
      pan: 0,
      preservePitch: true,
    },
  ],
};

describe('NativePlayer', () => {
  let engine: FakeAudioEngine;
  let video: FakeVideo;
  let changes: unknown[];
  let logs: string[];
  const players: NativePlayer[] = [];

  beforeEach(() => {
    vi.useFakeTimers();
    engine = new FakeAudioEngine(() => Date.now());
    video = new FakeVideo(() => Date.now());
    changes = [];
    logs = [];
  });

  afterEach(async () => {
    players.splice(0).forEach((p) => p.dispose());
    await vi.runOnlyPendingTimersAsync();
    vi.useRealTimers();
  });

  function player(extra: Partial<ConstructorParameters<typeof NativePlayer>[0]> = {}) {
    const made = new NativePlayer({
      projectId: 'p1',
      duration: 60,
      fps: 25,
      selection: SELECTION,
      video,
      engine,
      onChange: (problem) => changes.push(problem),
      now: () => Date.now(),
      log: (line) => logs.push(line),
      ...extra,
    });
    players.push(made);
    return made;
  }

  /** The commands sent to the engine. */
  const commands = () =>
    engine.calls.filter((c) => c.name === 'command').map((c) => c.args as SessionCommand);

  function events(target: EventTarget, names: string[]): string[] {
    const seen: string[] = [];
    for (const name of names) target.addEventListener(name, () => seen.push(name));
    return seen;
  }

  async function ready(): Promise<NativePlayer> {
    const p = player();
    await p.setPlan(PLAN);
    await vi.advanceTimersByTimeAsync(50);
    return p;
  }

  it('opens a project player, registers the plan media and mixes it', async () => {
    const p = await ready();
    expect(engine.calls.map((c) => c.name).slice(0, 3)).toEqual(['openProject', 'register', 'mix']);
    expect(engine.calls[1].args).toEqual(['/films/a.mp4']);
    expect(engine.plan?.sources[0].mediaKey).toBe('media:/films/a.mp4');
    expect(p.planReady).toBe(true);
    // How it opened, once: the waits of each step, the media registered and the mix.
    expect(logs.filter((l) => l.includes('ouverture'))).toEqual([
      expect.stringMatching(
        /^\[native\] ouverture : attente \d+ ms, sortie \d+ ms, plan \d+ ms \(1 média\(s\) enregistré\(s\) en \d+ ms, mix \d+ ms\), lecteur \S+$/,
      ),
    ]);
    expect(changes).toEqual([null, null]);
    expect(video.muted).toBe(true);
  });

  it('starts sound and picture together from the frame shown, then follows the audible clock', async () => {
    const p = await ready();
    const seen = events(p, ['play', 'playing', 'pause']);
    // The paused picture is aligned: the engine is told its frame runs 45 ms from now and holds
    // the sound back until then; the picture is started for that instant, less its own start.
    await p.play();
    expect(commands()).toEqual([
      { kind: 'play' },
      { kind: 'videoAnchor', generation: engine.generation, seconds: 0, age: -0.045 },
    ]);
    expect(video.paused).toBe(true);
    await vi.advanceTimersByTimeAsync(20);
    expect(video.paused).toBe(true);
    expect(engine.heard()).toBe(0);
    await vi.advanceTimersByTimeAsync(10);
    expect(video.paused).toBe(false);
    expect(video.muted).toBe(true);
    await vi.advanceTimersByTimeAsync(30);
    expect(engine.heard()).toBeGreaterThan(0);
    expect(engine.phase).toBe('playing');
    await vi.advanceTimersByTimeAsync(1000);
    expect(seen).toEqual(['play', 'playing']);
    expect(p.clockAdvancing).toBe(true);
    expect(p.currentTime).toBeGreaterThan(0.9);
    expect(p.currentTime).toBeLessThan(1.2);
    p.pause();
    await vi.advanceTimersByTimeAsync(50);
    expect(seen.at(-1)).toBe('pause');
    expect(video.paused).toBe(true);
    expect(engine.phase).toBe('paused');
  });

  it('coalesces queued seeks into the last one, but runs every play and pause', async () => {
    const p = await ready();
    engine.delayMs = 20;
    p.currentTime = 5;
    p.currentTime = 7;
    p.currentTime = 9;
    await vi.advanceTimersByTimeAsync(200);
    const seeks = engine.calls.filter(
      (c) => c.name === 'command' && (c.args as { kind: string }).kind === 'seek',
    );
    expect(seeks.map((c) => (c.args as { seconds: number }).seconds)).toEqual([9]);
    void p.play();
    p.pause();
    void p.play();
    await vi.advanceTimersByTimeAsync(300);
    expect(engine.kinds().filter((k) => k === 'play' || k === 'pause')).toEqual([
      'play',
      'pause',
      'play',
    ]);
  });

  it('keeps showing the seek target until a snapshot of the new generation comes', async () => {
    const p = await ready();
    engine.delayMs = 30;
    const before = engine.generation;
    p.currentTime = 12;
    expect(p.currentTime).toBe(12);
    expect(p.seeking).toBe(true);
    expect(video.currentTime).toBeCloseTo(12.001, 6);
    await vi.advanceTimersByTimeAsync(200);
    expect(engine.generation).toBe(before + 1);
    expect(p.seeking).toBe(false);
    expect(p.currentTime).toBe(12);
  });

  it('refuses rates outside 0.05 to 4', async () => {
    const p = await ready();
    p.playbackRate = 5;
    p.playbackRate = 0.01;
    p.playbackRate = Number.NaN;
    expect(p.playbackRate).toBe(1);
    p.playbackRate = 1.5;
    await vi.advanceTimersByTimeAsync(50);
    expect(engine.speed).toBe(1.5);
  });

  it('gives up a play without a plan, and refuses one whose plan is blocked', async () => {
    const p = player();
    await vi.advanceTimersByTimeAsync(20);
    const seen = events(p, ['play', 'pause']);
    await p.play();
    expect(seen).toEqual(['play', 'pause']);
    expect(p.paused).toBe(true);
    expect(engine.kinds()).not.toContain('play');

    p.blockPlan('Sondez les pistes du média avant la lecture native.');
    expect(changes.at(-1)).toEqual({
      message: 'Sondez les pistes du média avant la lecture native.',
    });
    await expect(p.prepareCapture()).rejects.toThrow('Sondez les pistes');
    expect(logs.some((l) => l.startsWith('[native] plan audio bloqué'))).toBe(true);
  });

  it('waits for a plan being mixed before it plays', async () => {
    const p = player();
    await vi.advanceTimersByTimeAsync(20);
    engine.delayMs = 30;
    void p.setPlan(PLAN);
    void p.play();
    await vi.advanceTimersByTimeAsync(200);
    expect(engine.kinds()).toContain('play');
    expect(p.paused).toBe(false);
  });

  it('never mixes a plan that a newer one replaced while its media registered', async () => {
    const p = player();
    await vi.advanceTimersByTimeAsync(20);
    engine.delayMs = 30;
    const removedStem = { ...PLAN.sources[0], id: 'stem:old', mediaKey: '/stems/old.wav' };
    void p.setPlan({ ...PLAN, sources: [...PLAN.sources, removedStem] });
    await vi.advanceTimersByTimeAsync(10);
    void p.setPlan(PLAN);
    await vi.advanceTimersByTimeAsync(300);
    const mixed = engine.calls
      .filter((c) => c.name === 'mix')
      .map((c) => (c.args as ProjectPlan).sources.map((s) => s.id));
    expect(mixed).toEqual([['base:0']]);
    expect(p.error).toBeNull();
    expect(p.planReady).toBe(true);
  });

  it('leaves out take files the engine finds gone when it can, else stops', async () => {
    const take = { ...PLAN.sources[0], id: 'take:t1', mediaKey: '/takes/t1.wav' };
    const withTake = { ...PLAN, sources: [...PLAN.sources, take] };
    for (const dropped of [true, false]) {
      const p = player({
        dropMissing: async (plan) => {
          expect(plan).toEqual(withTake);
          if (dropped) void p.setPlan(PLAN);
          return dropped;
        },
      });
      await vi.advanceTimersByTimeAsync(20);
      const register = engine.register.bind(engine);
      engine.register = async (id, paths) => {
        if (paths.includes(take.mediaKey)) {
          throw { code: 'decodeFailed', message: 'Le fichier audio local est introuvable.' };
        }
        return register(id, paths);
      };
      void p.setPlan(withTake);
      await vi.advanceTimersByTimeAsync(100);
      expect([p.error?.message ?? null, p.planReady]).toEqual(
        dropped ? [null, true] : ['Le fichier audio local est introuvable.', false],
      );
      if (dropped) expect(engine.plan?.sources.map((s) => s.id)).toEqual(['base:0']);
      p.dispose();
      await vi.advanceTimersByTimeAsync(20);
      engine = new FakeAudioEngine(() => Date.now());
    }
  });

  it('opens only after a close asked while its gate was pending, and a player disposed while waiting never opens', async () => {
    const first = player();
    await vi.advanceTimersByTimeAsync(20);
    let openGate = () => {};
    const gate = new Promise<void>((resolve) => (openGate = resolve));
    const second = player({ gate });
    const third = player({ gate });
    await vi.advanceTimersByTimeAsync(5);
    engine.delayMs = 30;
    void first.dispose();
    openGate();
    third.dispose();
    await vi.advanceTimersByTimeAsync(200);
    const steps = engine.calls
      .map((c) => c.name)
      .filter((n) => n === 'openProject' || n === 'close');
    expect(steps).toEqual(['openProject', 'close', 'openProject']);
    expect(second.id).not.toBeNull();
    expect(third.id).toBeNull();
  });

  it('a player disposed while the engine opens it is closed before the next one opens', async () => {
    engine.delayMs = 30;
    const closedAtOpen: string[][] = [];
    const openProject = engine.openProject.bind(engine);
    engine.openProject = (...args) => {
      closedAtOpen.push([...engine.closed]);
      return openProject(...args);
    };
    const first = player();
    await vi.advanceTimersByTimeAsync(10);
    void first.dispose();
    const second = player();
    await vi.advanceTimersByTimeAsync(200);
    expect(closedAtOpen).toEqual([[], ['player-1']]);
    expect(second.id).toBe('player-2');
  });

  it('settles once the plans given so far are mixed, at once when suspended', async () => {
    const p = player();
    await vi.advanceTimersByTimeAsync(20);
    engine.delayMs = 30;
    void p.setPlan(PLAN);
    let settled = false;
    void p.settled().then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(40);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(100);
    expect(settled).toBe(true);
    expect(engine.plan?.sources.map((s) => s.id)).toEqual(['base:0']);
    await expect(player({ suspended: true }).settled()).resolves.toBeUndefined();
  });

  it('fails on a snapshot error and closes the engine player', async () => {
    const p = await ready();
    const seen = events(p, ['error', 'pause']);
    engine.failure = { code: 'deviceMissing', message: 'La sortie choisie est déconnectée.' };
    await vi.advanceTimersByTimeAsync(50);
    expect(p.error).toEqual(engine.failure);
    expect(changes.at(-1)).toEqual(engine.failure);
    expect(seen).toEqual(['error', 'pause']);
    expect(engine.closed).toEqual(['player-1']);
    expect(logs).toContain(
      '[native] lecteur arrêté (deviceMissing) : La sortie choisie est déconnectée.',
    );
  });

  it('opens the next player only after the previous one closed', async () => {
    const first = await ready();
    engine.delayMs = 30;
    first.dispose();
    player();
    await vi.advanceTimersByTimeAsync(100);
    const order = engine.calls
      .map((c) => c.name)
      .filter((n) => n === 'close' || n === 'openProject');
    expect(order).toEqual(['openProject', 'close', 'openProject']);
  });

  it('tells a picture stall shorter than 40 ms to nobody', async () => {
    const p = await ready();
    await p.play();
    await vi.advanceTimersByTimeAsync(200);
    const sent = engine.kinds().length;
    video.dispatchEvent(new Event('waiting'));
    await vi.advanceTimersByTimeAsync(20);
    video.dispatchEvent(new Event('canplay'));
    await vi.advanceTimersByTimeAsync(100);
    const after = engine.calls
      .slice(0)
      .filter((c) => c.name === 'command')
      .slice(sent);
    expect(after.some((c) => (c.args as { ready?: boolean }).ready === false)).toBe(false);
    // A picture whose time stops with its wait.
    video.stalled = true;
    video.dispatchEvent(new Event('waiting'));
    await vi.advanceTimersByTimeAsync(60);
    const later = engine.calls.filter((c) => c.name === 'command').slice(sent);
    expect(later.some((c) => (c.args as { ready?: boolean }).ready === false)).toBe(true);
  });

  it("reads a file player's duration from the engine", async () => {
    engine.duration = 3;
    const p = player({ localPath: '/tmp/ton.wav', duration: 0 });
    const seen = events(p, ['loadedmetadata', 'durationchange']);
    await vi.advanceTimersByTimeAsync(20);
    expect(p.duration).toBe(3);
    expect(seen).toEqual(['durationchange', 'loadedmetadata']);
    expect(p.planReady).toBe(true);
  });

  it('tells of a start that ended before the sound was heard, and why', async () => {
    const p = await ready();
    await p.play();
    p.pause();
    expect(logs.filter((l) => l.includes('démarrage'))).toEqual([
      expect.stringMatching(/^\[native\] démarrage interrompu \(pause\) : \d+ ms après play, /),
    ]);
    await p.play();
    await vi.advanceTimersByTimeAsync(500);
    p.pause();
    // A start that was heard ends with its own line, not as an interruption.
    expect(logs.filter((l) => l.includes('démarrage'))).toEqual([
      expect.stringContaining('démarrage interrompu (pause)'),
      expect.stringMatching(/^\[native\] démarrage : son \d+ ms après play, calage /),
    ]);
    // The heard start tells its steps in order, its seeks and polls, and the output it used.
    const heard = logs.filter((l) => l.startsWith('[native] démarrage : son')).at(-1)!;
    expect(heard).toMatch(
      /, 1 source\(s\), \S+ alsa, .*étapes .*envoi play \+\d+ ms, .*son \+\d+ ms, 0 seek\(s\), \d+ poll\(s\), snapshot le plus lent \d+ ms, lecteur /,
    );
  });

  it('asks a picture whose seek never lands again, then stops and says why', async () => {
    const p = await ready();
    const seen = events(p, ['play', 'pause', 'playing']);
    p.currentTime = 4;
    // The element takes the seek and never lands it.
    const seeks: number[] = [];
    let time = video.currentTime;
    Object.defineProperty(video, 'currentTime', {
      get: () => time,
      set: (t: number) => {
        time = t;
        seeks.push(t);
      },
    });
    video.seeking = true;
    await p.play();
    await vi.advanceTimersByTimeAsync(2400);
    expect(seeks).toEqual([]);
    expect(p.paused).toBe(false);
    await vi.advanceTimersByTimeAsync(200);
    expect(seeks).toEqual([4.001]);
    expect(logs).toContainEqual(
      expect.stringMatching(/l'image retient le son .*nouvelle recherche/),
    );
    await vi.advanceTimersByTimeAsync(5500);
    // The transport no longer says it plays, and the page tells why.
    expect(p.paused).toBe(true);
    expect(seen).toEqual(['play', 'pause']);
    expect(changes.at(-1)).toEqual({ message: expect.stringContaining("L'image ne repart pas") });
    expect(logs).toContainEqual(expect.stringContaining('démarrage interrompu (image bloquée)'));
    // Once the picture lands, the next play is heard and the message goes.
    video.seeking = false;
    video.dispatchEvent(new Event('seeked'));
    await p.play();
    await vi.advanceTimersByTimeAsync(500);
    expect(seen.at(-1)).toBe('playing');
    expect(changes.at(-1)).toBeNull();
  });

  it('tells what disturbed a start: a seek after Play', async () => {
    const p = await ready();
    await p.play();
    p.currentTime = 2;
    await vi.advanceTimersByTimeAsync(500);
    p.pause();
    expect(logs.filter((l) => l.includes('perturbations'))).toEqual([
      expect.stringMatching(
        /^\[native\] perturbations du démarrage : recherche après Play 1 \(2\.00 s\), nouveau mix avant le son 0, famine 0, attente d'image 0$/,
      ),
    ]);
  });

  it('stops once at a scheduled stop, and plays on from there afterwards', async () => {
    const p = await ready();
    p.setStopAt(1);
    const seen = events(p, ['pause', 'ended']);
    await p.play();
    await vi.advanceTimersByTimeAsync(1500);
    expect(seen).toEqual(['pause']);
    expect(p.currentTime).toBe(1);
    expect(engine.stopAt).toBeNull();
    await p.play();
    await vi.advanceTimersByTimeAsync(500);
    expect(p.currentTime).toBeGreaterThan(1.3);
  });

  it('moves the picture to a sound that started without joining it, once, and the sound joins it again', async () => {
    const p = await ready();
    p.currentTime = 10;
    await vi.advanceTimersByTimeAsync(100);
    // The picture ran 180 ms ahead while the sound was not decoded at its place: the engine
    // starts from its own.
    engine.startOutcome = 'pcm';
    engine.startFrom = 10;
    video.currentTime = 10.18;
    await p.play();
    await vi.advanceTimersByTimeAsync(150);
    expect(logs.join('\n')).toMatch(/départ sans calage : image à 1\d\d ms du son/);
    // The start line tells why the sound did not join the picture, and that a seek came first.
    expect(logs.join('\n')).toMatch(
      /\[native\] démarrage : son \d+ ms après play, sans calage \(son pas encore décodé\), .*après seek \(1\d\d ms avant\)/,
    );
    expect(Math.abs(video.currentTime - (engine.heard() as number))).toBeLessThan(0.05);
    engine.startOutcome = 'joined';
    await vi.advanceTimersByTimeAsync(300);
    const sent = engine.kinds();
    expect(sent.slice(sent.lastIndexOf('play'))).toEqual(
      expect.arrayContaining(['videoReady', 'videoAnchor']),
    );
    expect(engine.phase).toBe('playing');
    expect(logs.filter((l) => l.includes('départ sans calage'))).toHaveLength(1);
  });

  it('moves the picture to a sound that fell two frames behind, which the tempo could not absorb', async () => {
    const p = await ready();
    await p.play();
    await vi.advanceTimersByTimeAsync(1500);
    const gap = () => video.currentTime - engine.heard();
    expect(Math.abs(gap())).toBeLessThan(0.02);
    engine.lose(0.06);
    await vi.advanceTimersByTimeAsync(1500);
    expect(logs.some((l) => l.includes('écart image-son :'))).toBe(false);
    // Two seconds after the start, the gap left then, once.
    expect(logs.filter((l) => l.includes('2 s après le démarrage'))).toEqual([
      expect.stringMatching(
        /^\[native\] écart image-son [+-]\d+ ms 2 s après le démarrage \(calé\)$/,
      ),
    ]);
    engine.lose(0.1);
    await vi.advanceTimersByTimeAsync(1500);
    expect(logs.join('\n')).toMatch(/écart image-son : image à 1[4-7]\d ms du son/);
    // The fake engine restarts where it was told to wait, not on the anchor: within a frame.
    expect(Math.abs(gap())).toBeLessThan(0.045);
    expect(p.paused).toBe(false);
    expect(engine.phase).toBe('playing');
    // The 60 ms lost were taken up by the tempo: how long and how hard is told on pause.
    p.pause();
    await vi.advanceTimersByTimeAsync(100);
    expect(logs.filter((l) => l.includes('correction de synchro'))).toEqual([
      expect.stringMatching(/^\[native\] correction de synchro : \d+\.\d s, jusqu'à 0\.\d\d %$/),
    ]);
  });

  it.each([
    { what: 'playback', capture: false },
    { what: 'a take', capture: true },
  ])('plays the sound on past the end of a shorter picture, during $what', async ({ capture }) => {
    // A film whose sound runs to 60 s and whose picture stops at 10 s.
    video.duration = 10;
    const p = await ready();
    const release = capture ? await p.prepareCapture() : null;
    p.currentTime = 8;
    await vi.advanceTimersByTimeAsync(100);
    await p.play();
    await vi.advanceTimersByTimeAsync(1500);
    expect(engine.phase).toBe('playing');
    await vi.advanceTimersByTimeAsync(3000);
    // The last frame stays on screen: the picture is not started over from its beginning, and
    // the sound does not wait for frames that will not come.
    expect(video.ended).toBe(true);
    expect(video.currentTime).toBe(10);
    expect(engine.phase).toBe('playing');
    expect(p.currentTime).toBeGreaterThan(12);
    // Back inside the picture, it plays again.
    p.currentTime = 4;
    await vi.advanceTimersByTimeAsync(1000);
    expect(engine.phase).toBe('playing');
    expect(video.paused).toBe(false);
    expect(video.currentTime).toBeGreaterThan(4.5);
    release?.();
  });

  it("joins a take's sound to the picture as it starts, and never moves it again during the take", async () => {
    const p = await ready();
    const release = await p.prepareCapture();
    await p.play();
    await vi.advanceTimersByTimeAsync(60);
    // Without the anchor the sound would start on its own and the picture be moved back to it,
    // which holds the sound a moment: a hole in the take's film.
    expect(engine.kinds().slice(engine.kinds().lastIndexOf('play'))).toContain('videoAnchor');
    await vi.advanceTimersByTimeAsync(500);
    const sent = engine.kinds().length;
    video.stalled = true;
    video.dispatchEvent(new Event('waiting'));
    await vi.advanceTimersByTimeAsync(100);
    video.stalled = false;
    video.dispatchEvent(new Event('canplay'));
    video.dispatchEvent(new Event('playing'));
    await vi.advanceTimersByTimeAsync(100);
    const after = engine.calls.filter((c) => c.name === 'command').slice(sent);
    expect(after.map((c) => c.args)).toContainEqual(expect.objectContaining({ ready: true }));
    expect(engine.kinds().slice(sent)).not.toContain('videoAnchor');
    release();
  });

  it('sets the start ahead of the frame shown, never on when a paused frame was presented', async () => {
    const frames = new FrameVideo(() => Date.now());
    const p = player({ video: frames });
    await p.setPlan(PLAN);
    p.currentTime = 2;
    await vi.advanceTimersByTimeAsync(100);
    // The seek's frame is presented while paused, long before Play.
    frames.present();
    await vi.advanceTimersByTimeAsync(500);
    await p.play();
    expect(commands().at(-1)).toMatchObject({ kind: 'videoAnchor', seconds: 2.001, age: -0.045 });
    expect(frames.paused).toBe(true);
    // The picture starts for the instant set and shows that it plays on; the sound met it.
    await vi.advanceTimersByTimeAsync(40);
    expect(frames.paused).toBe(false);
    frames.present();
    await vi.advanceTimersByTimeAsync(20);
    frames.present();
    await vi.advanceTimersByTimeAsync(40);
    expect(engine.phase).toBe('playing');
    expect(p.snapshot?.startOutcome).toBe('joined');
    expect(commands()).not.toContainEqual(
      expect.objectContaining({ ready: false, kind: 'videoReady' }),
    );
    expect(logs.join('\n')).toMatch(/démarrage : son \d+ ms après play, calage \+0 ms/);
  });

  it('after a seek, anchors the sound on the running picture, not on the frame the seek showed', async () => {
    const frames = new FrameVideo(() => Date.now());
    const p = player({ video: frames });
    await p.setPlan(PLAN);
    await vi.advanceTimersByTimeAsync(50);
    p.currentTime = 2;
    frames.seeking = true;
    await p.play();
    // The engine is at its new place before the picture's seek ends; the paused picture then
    // shows the seek's frame, and the player starts it.
    await vi.advanceTimersByTimeAsync(30);
    frames.seeking = false;
    frames.present();
    frames.dispatchEvent(new Event('seeked'));
    await vi.advanceTimersByTimeAsync(60);
    expect(frames.paused).toBe(false);
    expect(engine.kinds()).not.toContain('videoAnchor');
    expect(engine.phase).toBe('buffering');
    // The running picture's first frame anchors the sound.
    frames.present();
    await vi.advanceTimersByTimeAsync(30);
    const anchor = engine.calls.filter((c) => c.name === 'command').at(-1)?.args;
    expect(anchor).toMatchObject({ kind: 'videoAnchor', age: 0 });
    expect(engine.phase).toBe('playing');
  });

  it('starts the sound on a picture whose frames flow while its ready state stays at current data', async () => {
    // WebKit after some seeks: "waiting" on play, no "canplay" ever, readyState 2, frames coming.
    const frames = new FrameVideo(() => Date.now());
    const p = player({ video: frames });
    await p.setPlan(PLAN);
    p.currentTime = 5;
    await vi.advanceTimersByTimeAsync(100);
    frames.readyState = 2;
    await p.play();
    frames.dispatchEvent(new Event('waiting'));
    for (let i = 0; i < 4; i++) {
      await vi.advanceTimersByTimeAsync(40);
      frames.present();
    }
    await vi.advanceTimersByTimeAsync(40);
    expect(engine.phase).toBe('playing');
    expect(p.currentTime).toBeGreaterThan(5);
    // The wait never held the sound.
    const sent = commands().slice(commands().findLastIndex((c) => c.kind === 'play'));
    expect(sent).not.toContainEqual(expect.objectContaining({ kind: 'videoReady', ready: false }));
  });

  it("starts the sound on the element's time when the element never calls back per frame", async () => {
    // WebKit without its DMA-BUF renderer: requestVideoFrameCallback exists, no frame comes.
    const frames = new FrameVideo(() => Date.now());
    const p = player({ video: frames });
    await p.setPlan(PLAN);
    p.currentTime = 2;
    await vi.advanceTimersByTimeAsync(100);
    await p.play();
    await vi.advanceTimersByTimeAsync(400);
    expect(engine.phase).toBe('playing');
    expect(logs).toContain(
      "[native] l'image ne signale pas ses images : son calé sur l'horloge de l'élément",
    );
    // Later starts read the element's time at once, also one that says "waiting" and stays at
    // current data while its time runs (WebKit after some seeks).
    p.pause();
    p.currentTime = 6;
    await vi.advanceTimersByTimeAsync(100);
    frames.readyState = 2;
    await p.play();
    frames.dispatchEvent(new Event('waiting'));
    await vi.advanceTimersByTimeAsync(200);
    expect(engine.phase).toBe('playing');
    expect(p.currentTime).toBeGreaterThan(6);
  });

  it("reads the element's time on every animation frame while the sound waits, not at the polls", async () => {
    // WebKit's polls take tens of milliseconds; its element never calls back per frame.
    const frames = new FrameVideo(() => Date.now());
    const p = player({ video: frames });
    await p.setPlan(PLAN);
    await vi.advanceTimersByTimeAsync(100);
    await p.play();
    await vi.advanceTimersByTimeAsync(600);
    expect(engine.phase).toBe('playing');
    p.pause();
    p.currentTime = 6;
    await vi.advanceTimersByTimeAsync(200);
    // At current data the sound waits for the element's time to run over three readings.
    engine.snapshotDelayMs = 40;
    frames.readyState = 2;
    const before = engine.calls.length;
    const started = p.play();
    await vi.advanceTimersByTimeAsync(45);
    const sent = engine.calls.slice(before).filter((c) => c.name === 'command');
    const kinds = sent.map((c) => (c.args as SessionCommand).kind);
    expect(kinds).toContain('videoAnchor');
    await started;
  });

  it('anchors the sound on frames that flow through a "waiting", before its grace runs out', async () => {
    // WebKit as it starts a picture at current data: "waiting", then its frames all the same.
    const frames = new FrameVideo(() => Date.now());
    const p = player({ video: frames });
    await p.setPlan(PLAN);
    await vi.advanceTimersByTimeAsync(100);
    frames.readyState = 2;
    await p.play();
    frames.dispatchEvent(new Event('waiting'));
    for (let i = 0; i < 3; i++) {
      await vi.advanceTimersByTimeAsync(10);
      frames.present();
    }
    await vi.advanceTimersByTimeAsync(1);
    expect(engine.kinds()).toContain('videoAnchor');
    await vi.advanceTimersByTimeAsync(100);
    expect(engine.phase).toBe('playing');
    p.pause();
    await vi.advanceTimersByTimeAsync(50);
    expect(logs.find((l) => l.includes('perturbations'))).toMatch(
      /attente d'image 1 \(prête 2, .*, \d+ ms\)/,
    );
  });

  it('leaves a joined start alone', async () => {
    const p = await ready();
    video.currentTime = 0.18;
    await p.play();
    await vi.advanceTimersByTimeAsync(300);
    expect(logs.some((l) => l.includes('départ sans calage'))).toBe(false);
  });

  describe('take listening', () => {
    const TAKE = {
      id: 't1',
      filePath: '/prises/t1.wav',
      duration: 3,
      trimStart: 0.5,
      trimEnd: 0.5,
      gain: 6,
    };

    it('plays the take alone from trim to trim, then gives the transport back', async () => {
      const p = await ready();
      p.currentTime = 10;
      p.playbackRate = 1.5;
      p.setLoop([8, 12]);
      await vi.advanceTimersByTimeAsync(100);
      const seen = events(p, ['soloended', 'play']);
      p.startSolo(TAKE);
      await vi.advanceTimersByTimeAsync(200);
      expect(engine.plan?.speed).toBe(1);
      expect(engine.plan?.sampleRate).toBe(48_000);
      expect(engine.plan?.sources).toEqual([
        expect.objectContaining({
          id: 'solo:t1',
          mediaKey: 'media:/prises/t1.wav',
          sourceStartFrame: 24_000,
          frameCount: 96_000,
          gain: 4,
          preservePitch: false,
        }),
      ]);
      expect(engine.speed).toBe(1);
      expect(engine.stopAt).toBe(2);
      // The transport shows itself paused at its own place while the take is heard.
      expect(p.paused).toBe(true);
      expect(p.playbackRate).toBe(1.5);
      expect(p.clockAdvancing).toBe(false);
      expect(p.soloTakeId).toBe('t1');
      await vi.advanceTimersByTimeAsync(1000);
      const progress = p.soloProgress('t1') as number;
      expect(progress).toBeGreaterThan(0.45);
      expect(progress).toBeLessThan(0.6);
      expect(p.soloProgress('other')).toBeNull();
      await vi.advanceTimersByTimeAsync(1200);
      expect(seen).toEqual(['soloended']);
      expect(p.soloTakeId).toBeNull();
      expect(engine.plan?.sources.map((s) => s.id)).toEqual(['base:0']);
      expect(engine.speed).toBe(1.5);
      expect(engine.position).toBe(10);
      expect(p.currentTime).toBe(10);
      const loops = engine.calls.filter(
        (c) => c.name === 'command' && (c.args as { kind: string }).kind === 'loop',
      );
      expect(loops.at(-1)?.args).toEqual({ kind: 'loop', range: [8, 12] });
    });

    it('ends at once, touching nothing, when the trims leave nothing or no plan is kept', async () => {
      const p = await ready();
      const sent = engine.calls.length;
      const seen = events(p, ['soloended']);
      p.startSolo({ ...TAKE, trimStart: 2, trimEnd: 1.5 });
      expect(seen).toEqual(['soloended']);
      const bare = player();
      await vi.advanceTimersByTimeAsync(20);
      const bareSeen = events(bare, ['soloended']);
      bare.startSolo(TAKE);
      expect(bareSeen).toEqual(['soloended']);
      await vi.advanceTimersByTimeAsync(100);
      const names = engine.calls.slice(sent).map((c) => c.name);
      expect(names).not.toContain('mix');
      expect(
        engine
          .kinds()
          .slice(-3)
          .filter((k) => k !== 'pause' && k !== 'videoReady'),
      ).toEqual([]);
      expect(p.soloTakeId).toBeNull();
    });

    it('leaves the take for the project on play, from where the transport was', async () => {
      const p = await ready();
      p.currentTime = 20;
      await vi.advanceTimersByTimeAsync(100);
      p.startSolo(TAKE);
      await vi.advanceTimersByTimeAsync(500);
      const seen = events(p, ['soloended', 'playing']);
      await p.play();
      await vi.advanceTimersByTimeAsync(600);
      expect(seen).toEqual(['soloended', 'playing']);
      expect(engine.plan?.sources.map((s) => s.id)).toEqual(['base:0']);
      expect(p.paused).toBe(false);
      expect(p.currentTime).toBeGreaterThan(20.2);
      expect(p.currentTime).toBeLessThan(20.8);
    });
  });

  describe('cloud renditions', () => {
    const cloudPlan = (count: number): ProjectPlan => ({
      ...PLAN,
      sources: Array.from({ length: count }, (_, i) => ({
        ...PLAN.sources[0],
        id: `stem:${i}`,
        mediaKey: `cloud:output_stem_${i}.m3u8`,
      })),
    });

    it('registers the bundle files in batches of 128 and mixes them with their keys', async () => {
      const p = player({ cloudBundle: 'share-42' });
      await p.setPlan(cloudPlan(130));
      await vi.advanceTimersByTimeAsync(50);
      const batches = engine.calls.filter((c) => c.name === 'registerCloud');
      expect(batches.map((c) => (c.args as { files: string[] }).files.length)).toEqual([128, 2]);
      expect(batches.every((c) => (c.args as { bundle: string }).bundle === 'share-42')).toBe(true);
      expect(engine.plan?.sources[129].mediaKey).toBe('cloud-media:share-42/output_stem_129.m3u8');
      expect(p.planReady).toBe(true);
    });

    it('fails without a bundle, naming what the user can do', async () => {
      const p = player();
      await p.setPlan(cloudPlan(1));
      await vi.advanceTimersByTimeAsync(50);
      expect(p.error?.message).toBe(
        'La version du média en ligne est indisponible. Rouvrez le projet.',
      );
      expect(engine.calls.some((c) => c.name === 'mix')).toBe(false);
    });
  });
});

describe('the start line', () => {
  it.each([
    ['joined', 0.0123, 'calage +12 ms'],
    ['joined', -0.004, 'calage -4 ms'],
    ['none', 0, "sans calage (pas d'ancre)"],
    ['stale', 0, 'sans calage (ancre périmée)'],
    ['bounds', 0, 'sans calage (hors bornes)'],
    ['pcm', 0, 'sans calage (son pas encore décodé)'],
    ['latency', 0, 'sans calage (latence inconnue)'],
    [null, 0, 'sans calage (inconnu)'],
  ])('tells the outcome %s as "%s"', (outcome, offset, text) => {
    expect(startOutcomeText(outcome, offset)).toBe(text);
  });
});
