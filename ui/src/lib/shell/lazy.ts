/**
 * A component loaded after the page shows. One that fails to load is logged and stays absent:
 * the page goes on without it.
 */
export async function lazyComponent<T>(load: () => Promise<{ default: T }>): Promise<T | null> {
  try {
    return (await load()).default;
  } catch (err) {
    console.error('[lazy-mount] chargement différé échoué :', err);
    return null;
  }
}
