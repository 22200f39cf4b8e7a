import { sharesServiceOrigin } from './base';
import { CloudOfflineError } from './errors';

/*
 * One REST call to the cloud service: the bearer token read just before the call, JSON in and
 * out, and the outcome as a value each family of calls maps to its own errors. Requests go
 * through the native HTTP plug-in (the page's own fetch is not used); tests give a fake.
 */

export type FetchPort = (url: string, init: RequestInit) => Promise<Response>;

export interface TokenPort {
  /** Store failures are errors (project, media and share calls). */
  strict(): Promise<string | null>;
  /** Store failures read as no token. */
  lenient(): Promise<string | null>;
}

export interface CloudClientPorts {
  baseUrl: () => Promise<string>;
  fetch: FetchPort;
  tokens: TokenPort;
}

export interface CloudRequest {
  method?: string;
  /** JSON body; `rawBody` sends bytes as they are. */
  body?: unknown;
  rawBody?: BodyInit;
  headers?: Record<string, string>;
  /** Which token read; 'none' sends no Authorization header. */
  auth?: 'strict' | 'lenient' | 'none';
  signal?: AbortSignal;
}

export interface CloudAnswer {
  status: number;
  ok: boolean;
  headers: Headers;
  /** The body as JSON; undefined when empty or not JSON. */
  json: unknown;
}

export type CloudOutcome =
  | { kind: 'answer'; answer: CloudAnswer }
  | { kind: 'no-token' }
  | { kind: 'offline'; error: unknown };

export const CANCELLED = 'Request cancelled';

function isAbort(error: unknown, signal?: AbortSignal): boolean {
  return signal?.aborted === true || (error as { name?: string } | null)?.name === 'AbortError';
}

async function readJson(response: Response): Promise<unknown> {
  const text = await response.text();
  if (!text) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export class CloudClient {
  readonly #ports: CloudClientPorts;

  constructor(ports: CloudClientPorts) {
    this.#ports = ports;
  }

  baseUrl(): Promise<string> {
    return this.#ports.baseUrl();
  }

  /** The bearer token of the session, as `auth` reads it. */
  token(auth: 'strict' | 'lenient'): Promise<string | null> {
    return auth === 'strict' ? this.#ports.tokens.strict() : this.#ports.tokens.lenient();
  }

  /** Never throws for a missing token or a transport failure: they are outcomes. */
  async send(path: string, request: CloudRequest = {}): Promise<CloudOutcome> {
    const headers: Record<string, string> = { ...request.headers };
    const auth = request.auth ?? 'strict';
    if (auth !== 'none') {
      const token = await this.token(auth);
      if (!token) return { kind: 'no-token' };
      headers.Authorization = `Bearer ${token}`;
    }
    let body = request.rawBody;
    if (request.body !== undefined) {
      headers['Content-Type'] = 'application/json';
      body = JSON.stringify(request.body);
    }
    const url = `${await this.#ports.baseUrl()}${path}`;
    let response: Response;
    try {
      response = await this.#ports.fetch(url, {
        method: request.method ?? 'GET',
        headers,
        body,
        signal: request.signal,
      });
    } catch (error) {
      if (isAbort(error, request.signal)) throw new Error(CANCELLED);
      return { kind: 'offline', error };
    }
    const json = request.method === 'HEAD' ? undefined : await readJson(response);
    return {
      kind: 'answer',
      answer: { status: response.status, ok: response.ok, headers: response.headers, json },
    };
  }

  /** A GET of an address the service returned: the bearer goes only to the service's origin. */
  async fetchServiceUrl(url: string): Promise<Response> {
    const headers: Record<string, string> = {};
    if (sharesServiceOrigin(url, await this.#ports.baseUrl())) {
      const token = await this.token('strict');
      if (token) headers.Authorization = `Bearer ${token}`;
    }
    return this.#ports.fetch(url, { method: 'GET', headers });
  }

  /**
   * For the families whose missing token and transport failures are `CloudOfflineError`: the
   * answer, whatever its status.
   */
  async answer(path: string, request: CloudRequest = {}): Promise<CloudAnswer> {
    const outcome = await this.send(path, request);
    if (outcome.kind !== 'answer') throw new CloudOfflineError();
    return outcome.answer;
  }
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
