/**
 * A value that follows `read()`: it shows at once when it appears or goes (to or from null), and
 * its changes meanwhile at most once every `intervalMs`, the latest always shown in the end. A
 * counter that moves with each item of a long background job then changes its text a few times
 * a second, instead of asking the page for a layout on every frame of a drag.
 * Create it while a component (or an effect root) initialises: it runs an effect there.
 */
export function paced<T>(read: () => T | null, intervalMs: number): { readonly current: T | null } {
  let current = $state.raw(read());
  let shownAt = -Infinity;
  const show = (value: T | null) => {
    current = value;
    shownAt = performance.now();
  };
  $effect(() => {
    const next = read();
    const wait = shownAt + intervalMs - performance.now();
    if (wait <= 0 || next === null || current === null) return void show(next);
    const timer = setTimeout(() => show(next), wait);
    return () => clearTimeout(timer);
  });
  return {
    get current() {
      return current;
    },
  };
}
