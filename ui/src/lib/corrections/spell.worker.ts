/* The spelling worker: loads the French dictionary from the application's assets, then answers
 * check requests in order. */
import { loadSpellEngine, spellingIssues, type SpellEngine } from './spell-engine';
import type { SpellRequest, SpellReply } from './spell-protocol';

const AFF_PATH = '/dictionaries/fr/fr.aff';
const DIC_PATH = '/dictionaries/fr/fr.dic';

const scope = self as unknown as {
  postMessage(message: SpellReply): void;
  onmessage: ((event: MessageEvent<SpellRequest>) => void) | null;
  location: { href: string };
};

async function fetchBytes(path: string): Promise<Uint8Array> {
  const response = await fetch(new URL(path, scope.location.href));
  if (!response.ok) throw new Error(`${path} → HTTP ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

let engine: SpellEngine | null = null;

scope.onmessage = (event) => {
  const request = event.data;
  if (request.type !== 'check' || !engine) return;
  try {
    const issues = spellingIssues(engine, request.text, new Set(request.known));
    scope.postMessage({ type: 'result', id: request.id, issues });
  } catch (error) {
    scope.postMessage({ type: 'result', id: request.id, error: String(error) });
  }
};

Promise.all([fetchBytes(AFF_PATH), fetchBytes(DIC_PATH)])
  .then(([aff, dic]) => loadSpellEngine(aff, dic))
  .then((loaded) => {
    engine = loaded;
    scope.postMessage({ type: 'ready' });
  })
  .catch((error: unknown) => {
    const reason = error instanceof Error ? error.message : String(error);
    scope.postMessage({
      type: 'error',
      message: `Échec du chargement du dictionnaire FR: ${reason}`,
    });
  });
