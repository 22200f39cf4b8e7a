// Key press to action performed, for the twenty most used band editor actions on a band of
// 3,000 phrases over 8 tracks: the window's dispatcher, the registry's rule and the store's
// operation. Gated at a p95 of 2 ms per action; the figures are printed for the bench report.
import { afterAll, describe, expect, it } from "vitest";
import {
  editorHandlers,
  ShortcutDispatcher,
  type EditorActionContext,
} from "$lib/editor";
import { band, editorOver } from "$lib/editor/test-band";
import { IDLE_TRANSPORT } from "$lib/editor/transport";

const KEYS: [action: string, init: KeyboardEventInit][] = [
  ["undo", { key: "z", code: "KeyW", ctrlKey: true }],
  ["redo", { key: "y", code: "KeyY", ctrlKey: true }],
  ["nextPhrase", { key: "ArrowRight", code: "ArrowRight" }],
  ["prevPhrase", { key: "ArrowLeft", code: "ArrowLeft" }],
  ["moveNext", { key: "ArrowRight", code: "ArrowRight", altKey: true }],
  ["movePrev", { key: "ArrowLeft", code: "ArrowLeft", altKey: true }],
  ["resizeEndNext", { key: "p", code: "KeyP", altKey: true }],
  ["resizeStartPrev", { key: "i", code: "KeyI", altKey: true }],
  ["nudgeForward", { key: "ArrowDown", code: "ArrowDown" }],
  ["nudgeBackwardFrame", { key: "ArrowUp", code: "ArrowUp", shiftKey: true }],
  ["togglePlay", { key: " ", code: "Space" }],
  ["copy", { key: "c", code: "KeyC", ctrlKey: true }],
  ["formatBold", { key: "b", code: "KeyB", ctrlKey: true }],
  ["cyclePhraseRoleNext", { key: "r", code: "KeyR", altKey: true }],
  ["assignRole2", { key: "é", code: "Digit2" }],
  [
    "movePhraseTrackDown",
    { key: "ArrowDown", code: "ArrowDown", altKey: true },
  ],
  ["addBookmark", { key: "m", code: "Semicolon" }],
  ["zoomIn", { key: "+", code: "Equal", ctrlKey: true, shiftKey: true }],
  ["goToStart", { key: "Home", code: "Home" }],
  ["selectNextSplit", { key: "]", code: "Minus" }],
];
const ROUNDS = 200;
const LIMIT_MS = 2;
const ATTEMPTS = 3;

function bigBand() {
  return band({
    duration: 3600,
    tracks: 8,
    phrases: Array.from({ length: 3000 }, (_, i) => ({
      id: `p${i}`,
      span: [i * 1.2, i * 1.2 + 1] as [number, number],
      role: i % 2 ? "a" : "b",
      track: i % 8,
      segments: [
        ["Bonjour ", i * 1.2, i * 1.2 + 0.5],
        ["tout le monde", i * 1.2 + 0.5, i * 1.2 + 1],
      ] as [string, number, number][],
    })),
  });
}

const rows: string[] = [];
afterAll(() =>
  console.log(`key press to action, p95 (ms):\n${rows.join("\n")}`),
);

describe("key press to action", () => {
  it("stays under 2 ms at the 95th percentile for the twenty most used actions", () => {
    let time = 600;
    const { editor } = editorOver(bigBand(), { playhead: () => time });
    const ctx: EditorActionContext = {
      editor,
      playhead: {
        get time() {
          return time;
        },
        seekToTime: (t) => ((time = t), true),
        nudgePlayheadFrames: (n) => ((time += n / 25), true),
        nudgePlayhead: (s) => ((time += s), true),
      },
      zoom: { zoomTimelineIn: () => true, zoomTimelineOut: () => true },
      transport: IDLE_TRANSPORT,
      page: new Proxy({} as EditorActionContext["page"], {
        get: () => () => {},
      }),
      notify: () => {},
      preview: () => false,
    };
    const dispatcher = new ShortcutDispatcher({
      bindings: () => ({}),
      platform: "other",
      preview: () => false,
    });
    dispatcher.register(editorHandlers(ctx));
    const stop = dispatcher.listen();
    editor.selectPhrase("p500");
    editor.selectSegmentBoundary("p500", 0);
    editor.clearSegmentBoundarySelection();
    const p95Of = (init: KeyboardEventInit): number => {
      const samples: number[] = [];
      for (let round = 0; round < ROUNDS; round++) {
        if (!editor.selectedPhrase) editor.selectPhrase("p500");
        const event = new KeyboardEvent("keydown", {
          bubbles: true,
          cancelable: true,
          ...init,
        });
        const start = performance.now();
        window.dispatchEvent(event);
        samples.push(performance.now() - start);
      }
      samples.sort((a, b) => a - b);
      return samples[Math.floor(samples.length * 0.95)];
    };
    // A busy machine can stall one series; an action slow in three series running is slow.
    const worst: number[] = [];
    for (const [action, init] of KEYS) {
      let p95 = p95Of(init);
      for (let attempt = 1; attempt < ATTEMPTS && p95 >= LIMIT_MS; attempt++) {
        p95 = Math.min(p95, p95Of(init));
      }
      rows.push(`  ${action.padEnd(22)} ${p95.toFixed(3)}`);
      worst.push(p95);
    }
    stop();
    expect(Math.max(...worst)).toBeLessThan(LIMIT_MS);
  });
});
