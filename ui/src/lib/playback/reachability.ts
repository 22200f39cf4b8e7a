/**
 * Why a local stream could not be played: the line logged once its retries have failed, with
 * what a readable and an opaque request of its playlist get, whether the page is online, and
 * the engine showing it.
 */

/** The page's engine, as the log tells it. */
export function engineName(userAgent: string): string {
  if (/\bChrom(e|ium)\//.test(userAgent)) return 'Chromium';
  if (/\bFirefox\//.test(userAgent)) return 'Firefox';
  if (/\bAppleWebKit\//.test(userAgent)) return 'WebKit';
  return userAgent || 'inconnu';
}

const reason = (err: unknown) => (err instanceof Error ? err.message : String(err));

export interface ReachabilityProbe {
  fetch: typeof fetch;
  online: boolean;
  userAgent: string;
}

/** "[SharedVideoHost] flux local injoignable (…) : requête lisible : … ; requête opaque : … ; …" */
export async function unreachableLine(
  url: string,
  details: string,
  probe: ReachabilityProbe = { fetch, online: navigator.onLine, userAgent: navigator.userAgent },
): Promise<string> {
  const [readable, opaque] = await Promise.all([
    probe.fetch(url, { cache: 'no-store' }).then(
      (answer) => `HTTP ${answer.status}`,
      (err) => reason(err),
    ),
    probe.fetch(url, { cache: 'no-store', mode: 'no-cors' }).then(
      () => 'réponse reçue',
      (err) => reason(err),
    ),
  ]);
  return (
    `[SharedVideoHost] flux local injoignable (${details}) : requête lisible : ${readable} ; ` +
    `requête opaque : ${opaque} ; en ligne : ${probe.online ? 'oui' : 'non'} ; ` +
    `moteur : ${engineName(probe.userAgent)}`
  );
}
