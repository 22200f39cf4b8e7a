// Key press to action performed, for the twenty most used band editor actions on a band of
// 3,000 phrases over 8 tracks: the window's dispatcher, the registry's rule and the store's
// operation. Goal: p95 ≤ 2 ms per action. A timing, run by scripts/run-bench.sh (through
// ui/vitest.timing.config.ts), never by the unit suite; it fails only when a key does not reach
// its action. Usage: cd ui && npx vitest run --config vitest.timing.config.ts editor
import { describe, expect, it } from "vitest";
import { editorHandlers, ShortcutDispatcher } from "$lib/editor";
import { actionContext, band } from "$lib/editor/test-band";

// Each action with its key, and the actions pressed untimed before each of its presses so that
// it has something to do (an edit to undo, an undone edit to redo).
const KEYS: [action: string, init: KeyboardEventInit, before?: string[]][] = [
  ["undo", { key: "z", code: "KeyW", ctrlKey: true }, ["cyclePhraseRoleNext"]],
  [
    "redo",
    { key: "y", code: "KeyY", ctrlKey: true },
    ["cyclePhraseRoleNext", "undo"],
  ],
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
const GOAL_MS = 2;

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

describe("key press to action", () => {
  it("times the twenty most used actions at the 95th percentile", () => {
    const { ctx, editor } = actionContext(bigBand(), { time: 600 });
    const dispatcher = new ShortcutDispatcher({
      bindings: () => ({}),
      platform: "other",
      preview: () => false,
    });
    let triggered: string[] = [];
    dispatcher.register(
      editorHandlers(ctx).map((handler) => ({
        ...handler,
        onTrigger: () => {
          triggered.push(handler.action);
          handler.onTrigger();
        },
      })),
    );
    const stop = dispatcher.listen();
    editor.selectPhrase("p500");
    editor.selectSegmentBoundary("p500", 0);
    editor.clearSegmentBoundarySelection();
    const press = (init: KeyboardEventInit): number => {
      if (!editor.selectedPhrase) editor.selectPhrase("p500");
      const event = new KeyboardEvent("keydown", {
        bubbles: true,
        cancelable: true,
        ...init,
      });
      const start = performance.now();
      window.dispatchEvent(event);
      return performance.now() - start;
    };
    const rows: string[] = [];
    let worst = 0;
    const keyOf = (action: string) =>
      KEYS.find(([name]) => name === action)![1];
    for (const [action, init, before = []] of KEYS) {
      const timed = () => {
        for (const prepared of before) press(keyOf(prepared));
        triggered = [];
        return press(init);
      };
      // What is timed is the action itself: its key must reach it, and nothing else.
      const samples = Array.from({ length: ROUNDS }, timed);
      expect(triggered, action).toEqual([action]);
      samples.sort((a, b) => a - b);
      const p95 = samples[Math.floor(samples.length * 0.95)];
      worst = Math.max(worst, p95);
      rows.push(`  ${action.padEnd(22)} ${p95.toFixed(3)}`);
    }
    stop();
    console.log(
      `key press to action, p95 (ms):\n${rows.join("\n")}\n` +
        `worst p95 ${worst.toFixed(3)} ms = ${(worst / GOAL_MS).toFixed(3)} × the 2 ms goal`,
    );
  });
});
