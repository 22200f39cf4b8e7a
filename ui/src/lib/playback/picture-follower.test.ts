import { describe, expect, it, vi } from 'vitest';
import type { SessionCommand } from './audio-engine';
import { FrameVideo } from './fake-engine';
import { PLAN, playerHarness } from './player-harness';

describe('the picture follower of a native player', () => {
  const h = playerHarness();

  it('tells a picture stall shorter than 40 ms to nobody', async () => {
    const p = await h.ready();
    await p.play();
    await vi.advanceTimersByTimeAsync(200);
    const sent = h.engine.kinds().length;
    h.video.dispatchEvent(new Event('waiting'));
    await vi.advanceTimersByTimeAsync(20);
    h.video.dispatchEvent(new Event('canplay'));
    await vi.advanceTimersByTimeAsync(100);
    const after = h.engine.calls
      .slice(0)
      .filter((c) => c.name === 'command')
      .slice(sent);
    expect(after.some((c) => (c.args as { ready?: boolean }).ready === false)).toBe(false);
    // A picture whose time stops with its wait.
    h.video.stalled = true;
    h.video.dispatchEvent(new Event('waiting'));
    await vi.advanceTimersByTimeAsync(60);
    const later = h.engine.calls.filter((c) => c.name === 'command').slice(sent);
    expect(later.some((c) => (c.args as { ready?: boolean }).ready === false)).toBe(true);
  });

  it('asks a picture whose seek never lands again, then stops and says why', async () => {
    const p = await h.ready();
    const seen = h.events(p, ['play', 'pause', 'playing']);
    p.currentTime = 4;
    // The element takes the seek and never lands it.
    const seeks: number[] = [];
    let time = h.video.currentTime;
    Object.defineProperty(h.video, 'currentTime', {
      get: () => time,
      set: (t: number) => {
        time = t;
        seeks.push(t);
      },
    });
    h.video.seeking = true;
    await p.play();
    await vi.advanceTimersByTimeAsync(2400);
    expect(seeks).toEqual([]);
    expect(p.paused).toBe(false);
    await vi.advanceTimersByTimeAsync(200);
    expect(seeks).toEqual([4.001]);
    expect(h.logs).toContainEqual(
      expect.stringMatching(/l'image retient le son .*nouvelle recherche/),
    );
    await vi.advanceTimersByTimeAsync(5500);
    // The transport no longer says it plays, and the page tells why.
    expect(p.paused).toBe(true);
    expect(seen).toEqual(['play', 'pause']);
    expect(h.changes.at(-1)).toEqual({ message: expect.stringContaining("L'image ne repart pas") });
    expect(h.logs).toContainEqual(expect.stringContaining('démarrage interrompu (image bloquée)'));
    // Once the picture lands, the next play is heard and the message goes.
    h.video.seeking = false;
    h.video.dispatchEvent(new Event('seeked'));
    await p.play();
    await vi.advanceTimersByTimeAsync(500);
    expect(seen.at(-1)).toBe('playing');
    expect(h.changes.at(-1)).toBeNull();
  });

  it('loads a picture that played into its end again before moving it, unless a page feeds it', async () => {
    for (const [source, reloaded] of [
      ['http://127.0.0.1:4000/film.mp4', true],
      ['blob:app://localhost/1', false],
    ] as const) {
      const p = await h.ready();
      const video = h.video as typeof h.video & { currentSrc: string; load: () => void };
      video.duration = 12;
      video.currentTime = 12;
      video.currentSrc = source;
      const loads: number[] = [];
      video.load = () => {
        loads.push(video.currentTime);
        video.currentTime = 0;
        video.readyState = 0;
        video.dispatchEvent(new Event('emptied'));
      };
      const seeks: number[] = [];
      let time = video.currentTime;
      Object.defineProperty(video, 'currentTime', {
        configurable: true,
        get: () => time,
        set: (t: number) => {
          time = Math.min(t, video.duration);
          seeks.push(t);
        },
      });
      p.currentTime = 3;
      await vi.advanceTimersByTimeAsync(100);
      if (!reloaded) {
        expect(loads).toEqual([]);
        expect(seeks).toEqual([3.001]);
        await p.dispose();
        continue;
      }
      // Loaded again from its end, and put in place once it knows its metadata.
      expect(loads).toEqual([12]);
      expect(seeks).toEqual([0]);
      video.readyState = 4;
      video.dispatchEvent(new Event('loadedmetadata'));
      await vi.advanceTimersByTimeAsync(100);
      expect(seeks).toEqual([0, 3.001]);
      expect(h.logs).toContainEqual(expect.stringContaining('rechargée'));
      await p.dispose();
    }
  });

  it('moves the picture to a sound that started without joining it, once, and the sound joins it again', async () => {
    const p = await h.ready();
    p.currentTime = 10;
    await vi.advanceTimersByTimeAsync(100);
    // The picture ran 180 ms ahead while the sound was not decoded at its place: the engine
    // starts from its own.
    h.engine.startOutcome = 'pcm';
    h.engine.startFrom = 10;
    h.video.currentTime = 10.18;
    await p.play();
    await vi.advanceTimersByTimeAsync(150);
    expect(h.logs.join('\n')).toMatch(/départ sans calage : image à 1\d\d ms du son/);
    // The start line tells why the sound did not join the picture, and that a seek came first.
    expect(h.logs.join('\n')).toMatch(
      /\[native\] démarrage : son \d+ ms après play, sans calage \(son pas encore décodé\), .*après seek \(1\d\d ms avant\)/,
    );
    expect(Math.abs(h.video.currentTime - (h.engine.heard() as number))).toBeLessThan(0.05);
    h.engine.startOutcome = 'joined';
    await vi.advanceTimersByTimeAsync(300);
    const sent = h.engine.kinds();
    expect(sent.slice(sent.lastIndexOf('play'))).toEqual(
      expect.arrayContaining(['videoReady', 'videoAnchor']),
    );
    expect(h.engine.phase).toBe('playing');
    expect(h.logs.filter((l) => l.includes('départ sans calage'))).toHaveLength(1);
  });

  it('moves the picture to a sound that fell two frames behind, which the tempo could not absorb', async () => {
    const p = await h.ready();
    await p.play();
    await vi.advanceTimersByTimeAsync(1500);
    const gap = () => h.video.currentTime - h.engine.heard();
    expect(Math.abs(gap())).toBeLessThan(0.02);
    h.engine.lose(0.06);
    await vi.advanceTimersByTimeAsync(1500);
    expect(h.logs.some((l) => l.includes('écart image-son :'))).toBe(false);
    // Two seconds after the start, the gap left then, once.
    expect(h.logs.filter((l) => l.includes('2 s après le démarrage'))).toEqual([
      expect.stringMatching(
        /^\[native\] écart image-son [+-]\d+ ms 2 s après le démarrage \(calé\)$/,
      ),
    ]);
    h.engine.lose(0.1);
    await vi.advanceTimersByTimeAsync(1500);
    expect(h.logs.join('\n')).toMatch(/écart image-son : image à 1[4-7]\d ms du son/);
    // The fake engine restarts where it was told to wait, not on the anchor: within a frame.
    expect(Math.abs(gap())).toBeLessThan(0.045);
    expect(p.paused).toBe(false);
    expect(h.engine.phase).toBe('playing');
    // The 60 ms lost were taken up by the tempo: how long and how hard is told on pause.
    p.pause();
    await vi.advanceTimersByTimeAsync(100);
    expect(h.logs.filter((l) => l.includes('correction de synchro'))).toEqual([
      expect.stringMatching(/^\[native\] correction de synchro : \d+\.\d s, jusqu'à 0\.\d\d %$/),
    ]);
  });

  it.each([
    { what: 'playback', capture: false },
    { what: 'a take', capture: true },
  ])('plays the sound on past the end of a shorter picture, during $what', async ({ capture }) => {
    // A film whose sound runs to 60 s and whose picture stops at 10 s.
    h.video.duration = 10;
    const p = await h.ready();
    const release = capture ? await p.prepareCapture() : null;
    p.currentTime = 8;
    await vi.advanceTimersByTimeAsync(100);
    await p.play();
    await vi.advanceTimersByTimeAsync(1500);
    expect(h.engine.phase).toBe('playing');
    await vi.advanceTimersByTimeAsync(3000);
    // The last frame stays on screen: the picture is not started over from its beginning, and
    // the sound does not wait for frames that will not come.
    expect(h.video.ended).toBe(true);
    expect(h.video.currentTime).toBe(10);
    expect(h.engine.phase).toBe('playing');
    expect(p.currentTime).toBeGreaterThan(12);
    // Back inside the picture, it plays again.
    p.currentTime = 4;
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.engine.phase).toBe('playing');
    expect(h.video.paused).toBe(false);
    expect(h.video.currentTime).toBeGreaterThan(4.5);
    release?.();
  });

  it("joins a take's sound to the picture as it starts, and never moves it again during the take", async () => {
    const p = await h.ready();
    const release = await p.prepareCapture();
    await p.play();
    await vi.advanceTimersByTimeAsync(60);
    // Without the anchor the sound would start on its own and the picture be moved back to it,
    // which holds the sound a moment: a hole in the take's film.
    expect(h.engine.kinds().slice(h.engine.kinds().lastIndexOf('play'))).toContain('videoAnchor');
    await vi.advanceTimersByTimeAsync(500);
    const sent = h.engine.kinds().length;
    h.video.stalled = true;
    h.video.dispatchEvent(new Event('waiting'));
    await vi.advanceTimersByTimeAsync(100);
    h.video.stalled = false;
    h.video.dispatchEvent(new Event('canplay'));
    h.video.dispatchEvent(new Event('playing'));
    await vi.advanceTimersByTimeAsync(100);
    const after = h.engine.calls.filter((c) => c.name === 'command').slice(sent);
    expect(after.map((c) => c.args)).toContainEqual(expect.objectContaining({ ready: true }));
    expect(h.engine.kinds().slice(sent)).not.toContain('videoAnchor');
    release();
  });

  it('sets the start ahead of the frame shown, never on when a paused frame was presented', async () => {
    const frames = new FrameVideo(() => Date.now());
    const p = h.player({ video: frames });
    await p.setPlan(PLAN);
    p.currentTime = 2;
    await vi.advanceTimersByTimeAsync(100);
    // The seek's frame is presented while paused, long before Play.
    frames.present();
    await vi.advanceTimersByTimeAsync(500);
    await p.play();
    expect(h.commands().at(-1)).toMatchObject({ kind: 'videoAnchor', seconds: 2.001, age: -0.045 });
    expect(frames.paused).toBe(true);
    // The picture starts for the instant set and shows that it plays on; the sound met it.
    await vi.advanceTimersByTimeAsync(40);
    expect(frames.paused).toBe(false);
    frames.present();
    await vi.advanceTimersByTimeAsync(20);
    frames.present();
    await vi.advanceTimersByTimeAsync(40);
    expect(h.engine.phase).toBe('playing');
    expect(p.snapshot?.startOutcome).toBe('joined');
    expect(h.commands()).not.toContainEqual(
      expect.objectContaining({ ready: false, kind: 'videoReady' }),
    );
    expect(h.logs.join('\n')).toMatch(/démarrage : son \d+ ms après play, calage \+0 ms/);
  });

  it('after a seek, anchors the sound on the running picture, not on the frame the seek showed', async () => {
    const frames = new FrameVideo(() => Date.now());
    const p = h.player({ video: frames });
    await p.setPlan(PLAN);
    await vi.advanceTimersByTimeAsync(50);
    p.currentTime = 2;
    frames.seeking = true;
    await p.play();
    // The engine is at its new place before the picture's seek ends; the paused picture then
    // lands without the seek's frame decoded yet, and the player starts it.
    await vi.advanceTimersByTimeAsync(30);
    frames.seeking = false;
    frames.readyState = 1;
    frames.present();
    frames.dispatchEvent(new Event('seeked'));
    await vi.advanceTimersByTimeAsync(60);
    expect(frames.paused).toBe(false);
    expect(h.engine.kinds()).not.toContain('videoAnchor');
    expect(h.engine.phase).toBe('buffering');
    // The running picture's first frame anchors the sound.
    frames.readyState = 4;
    frames.present();
    await vi.advanceTimersByTimeAsync(30);
    const anchor = h.engine.calls.filter((c) => c.name === 'command').at(-1)?.args;
    expect(anchor).toMatchObject({ kind: 'videoAnchor', age: 0 });
    expect(h.engine.phase).toBe('playing');
  });

  it('starts sound and picture together from the frame a seek lands on when play came during the seek', async () => {
    const frames = new FrameVideo(() => Date.now());
    const p = h.player({ video: frames });
    await p.setPlan(PLAN);
    await vi.advanceTimersByTimeAsync(50);
    p.currentTime = 2;
    frames.seeking = true;
    await p.play();
    await vi.advanceTimersByTimeAsync(30);
    expect(frames.paused).toBe(true);
    frames.seeking = false;
    frames.present();
    frames.dispatchEvent(new Event('seeked'));
    await vi.advanceTimersByTimeAsync(5);
    // The engine is told the frame shown runs from an instant ahead, the picture waits for it:
    // nothing of the sound after the seek point is skipped to join a picture already running.
    const anchor = h.engine.calls.filter((c) => c.name === 'command').at(-1)?.args;
    expect(anchor).toMatchObject({ kind: 'videoAnchor', seconds: expect.closeTo(2.001, 6) });
    expect((anchor as { age: number }).age).toBeLessThan(0);
    expect(frames.paused).toBe(true);
    await vi.advanceTimersByTimeAsync(60);
    expect(frames.paused).toBe(false);
    expect(h.engine.phase).toBe('playing');
    expect(h.engine.kinds().filter((kind) => kind === 'videoAnchor')).toHaveLength(1);
  });

  it('starts the sound on a picture whose frames flow while its ready state stays at current data', async () => {
    // WebKit after some seeks: "waiting" on play, no "canplay" ever, readyState 2, frames coming.
    const frames = new FrameVideo(() => Date.now());
    const p = h.player({ video: frames });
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
    expect(h.engine.phase).toBe('playing');
    expect(p.currentTime).toBeGreaterThan(5);
    // The wait never held the sound.
    const sent = h.commands().slice(h.commands().findLastIndex((c) => c.kind === 'play'));
    expect(sent).not.toContainEqual(expect.objectContaining({ kind: 'videoReady', ready: false }));
  });

  it("starts the sound on the element's time when the element never calls back per frame", async () => {
    // WebKit without its DMA-BUF renderer: requestVideoFrameCallback exists, no frame comes.
    const frames = new FrameVideo(() => Date.now());
    const p = h.player({ video: frames });
    await p.setPlan(PLAN);
    p.currentTime = 2;
    await vi.advanceTimersByTimeAsync(100);
    await p.play();
    await vi.advanceTimersByTimeAsync(400);
    expect(h.engine.phase).toBe('playing');
    expect(h.logs).toContain(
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
    expect(h.engine.phase).toBe('playing');
    expect(p.currentTime).toBeGreaterThan(6);
  });

  it("reads the element's time on every animation frame while the sound waits, not at the polls", async () => {
    // WebKit's polls take tens of milliseconds; its element never calls back per frame.
    const frames = new FrameVideo(() => Date.now());
    const p = h.player({ video: frames });
    await p.setPlan(PLAN);
    await vi.advanceTimersByTimeAsync(100);
    await p.play();
    await vi.advanceTimersByTimeAsync(600);
    expect(h.engine.phase).toBe('playing');
    p.pause();
    p.currentTime = 6;
    await vi.advanceTimersByTimeAsync(200);
    // At current data the sound waits for the element's time to run over three readings.
    h.engine.snapshotDelayMs = 40;
    frames.readyState = 2;
    const before = h.engine.calls.length;
    const started = p.play();
    await vi.advanceTimersByTimeAsync(45);
    const sent = h.engine.calls.slice(before).filter((c) => c.name === 'command');
    const kinds = sent.map((c) => (c.args as SessionCommand).kind);
    expect(kinds).toContain('videoAnchor');
    await started;
  });

  it('anchors the sound on frames that flow through a "waiting", before its grace runs out', async () => {
    // WebKit as it starts a picture at current data: "waiting", then its frames all the same.
    const frames = new FrameVideo(() => Date.now());
    const p = h.player({ video: frames });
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
    expect(h.engine.kinds()).toContain('videoAnchor');
    await vi.advanceTimersByTimeAsync(100);
    expect(h.engine.phase).toBe('playing');
    p.pause();
    await vi.advanceTimersByTimeAsync(50);
    expect(h.logs.find((l) => l.includes('perturbations'))).toMatch(
      /attente d'image 1 \(prête 2, .*, \d+ ms\)/,
    );
  });

  it('leaves a joined start alone', async () => {
    const p = await h.ready();
    h.video.currentTime = 0.18;
    await p.play();
    await vi.advanceTimersByTimeAsync(300);
    expect(h.logs.some((l) => l.includes('départ sans calage'))).toBe(false);
  });
});
