/**
 * The audio monitor of the shell: the chosen output is opened and watched from the page's
 * start, and let go (its idle output closed) when the page goes, whatever view is shown.
 */
export function watchAudioOutput(
  page: Pick<Window, 'addEventListener' | 'removeEventListener'>,
  controller: { dispose(): void },
  start: () => Promise<void>,
): () => void {
  void start();
  const gone = () => controller.dispose();
  page.addEventListener('pagehide', gone);
  return () => page.removeEventListener('pagehide', gone);
}
