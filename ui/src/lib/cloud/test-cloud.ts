import { CloudClient, type FetchPort } from './client';

/*
 * A scripted service for the cloud tests: each request is recorded, and answered by the first
 * route whose method and path match (a function of the request), else 404.
 */

export interface SentRequest {
  method: string;
  url: string;
  path: string;
  headers: Record<string, string>;
  body: unknown;
  /** A byte body as it was sent. */
  raw?: Uint8Array;
}

export type Route = (request: SentRequest) => Response | Promise<Response> | 'offline';

export function json(
  status: number,
  body?: unknown,
  headers: Record<string, string> = {},
): Response {
  return new Response(body === undefined ? null : JSON.stringify(body), {
    status,
    headers: { 'Content-Type': 'application/json', ...headers },
  });
}

export const BASE = 'http://127.0.0.1:4100';

export class FakeService {
  readonly sent: SentRequest[] = [];
  readonly routes: { method: string; path: string | RegExp; answer: Route }[] = [];
  token: string | null = 'tok_abc';
  tokenFails = false;

  on(method: string, path: string | RegExp, answer: Route): this {
    this.routes.unshift({ method, path, answer });
    return this;
  }

  readonly fetch: FetchPort = async (url, init) => {
    const headers = Object.fromEntries(
      Object.entries((init.headers ?? {}) as Record<string, string>).map(([name, value]) => [
        name.toLowerCase(),
        value,
      ]),
    );
    const text = typeof init.body === 'string' ? init.body : undefined;
    const path = url.slice(BASE.length);
    const request: SentRequest = {
      method: init.method ?? 'GET',
      url,
      path,
      headers,
      body: text === undefined ? undefined : JSON.parse(text),
      raw: init.body instanceof Uint8Array ? init.body : undefined,
    };
    this.sent.push(request);
    if (init.signal?.aborted) throw new DOMException('aborted', 'AbortError');
    const route = this.routes.find(
      (r) =>
        r.method === request.method &&
        (typeof r.path === 'string' ? r.path === path.split('?')[0] : r.path.test(path)),
    );
    if (!route) return json(404, { error: 'not_found' });
    const answer = await route.answer(request);
    if (answer === 'offline') throw new TypeError('network down');
    return answer;
  };

  client(): CloudClient {
    return new CloudClient({
      baseUrl: async () => BASE,
      fetch: this.fetch,
      tokens: {
        strict: async () => {
          if (this.tokenFails) throw new Error('coffre illisible');
          return this.token;
        },
        lenient: async () => (this.tokenFails ? null : this.token),
      },
    });
  }
}
