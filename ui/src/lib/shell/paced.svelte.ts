/**
 * A value that follows `read()` at most once every `intervalMs`, the latest value always shown
 * in the end: a counter that moves with each item of a long background job then changes its text
 * a few times a second, instead of asking the page for a layout on every frame of a drag.
 * Create it while a component (or an effect root) initialises: it runs an effect there.
 */
export function paced<T>(read: () => T, intervalMs: number): { readonly current: T } {
  let current = $state.raw(read());
  let shownAt = -Infinity;
  const show = (value: T) => {
    current = value;
    shownAt = performance.now();
  };
  $effect(() => {
    const next = read();
    const wait = shownAt + intervalMs - performance.now();
    if (wait <= 0) return void show(next);
    const timer = setTimeout(() => show(next), wait);
    return () => clearTimeout(timer);
  });
  return {
    get current() {
      return current;
    },
  };
}
