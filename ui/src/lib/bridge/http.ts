import { bytesFromBase64 } from './base64';
import { invoke } from './ipc';

/**
 * `fetch` through the native side, for addresses the page may not reach itself. Only addresses
 * of the granted scope are fetched, and every redirect is checked against it too; anything else
 * rejects with "url not allowed on the configured scope: <url>".
 *
 * The native side reads the whole response before answering, then hands the body over in one
 * piece: the returned Response is complete (its body is already in memory).
 */

export interface ClientOptions {
  /** Milliseconds to wait for the connection. */
  connectTimeout?: number;
  /** Redirects to follow (20 by default); 0 answers the redirect itself. */
  maxRedirections?: number;
}

interface ResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

/** Statuses whose responses have no body, which `Response` refuses to be given one. */
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

function abortError(): DOMException {
  return new DOMException('The operation was aborted.', 'AbortError');
}

async function response(head: ResponseHead): Promise<Response> {
  const init = { status: head.status, statusText: head.statusText, headers: head.headers };
  let body: Uint8Array<ArrayBuffer> | null = null;
  if (NULL_BODY_STATUSES.has(head.status)) {
    await invoke('plugin:http|fetch_cancel_body', { rid: head.rid });
  } else {
    body = bytesFromBase64(await invoke<string>('plugin:http|fetch_read_body', { rid: head.rid }));
  }
  const result = new Response(body, init);
  Object.defineProperty(result, 'url', { value: head.url });
  return result;
}

export async function fetch(
  input: string | URL | Request,
  init?: RequestInit & ClientOptions,
): Promise<Response> {
  const signal = init?.signal ?? (input instanceof Request ? input.signal : undefined);
  if (signal?.aborted) throw abortError();
  // The standard Request settles method, headers (a default Content-Type for a text, form or
  // search-parameters body) and the body's bytes, as the browser's own fetch would.
  const request = new Request(input, init);
  const buffer = await request.arrayBuffer();
  const rid = await invoke<number>('plugin:http|fetch', {
    clientConfig: {
      method: request.method,
      url: request.url,
      headers: [...request.headers],
      data: buffer.byteLength ? new Uint8Array(buffer) : null,
      connectTimeout: init?.connectTimeout,
      maxRedirections: init?.maxRedirections,
    },
  });
  const cancel = () => void invoke('plugin:http|fetch_cancel', { rid });
  signal?.addEventListener('abort', cancel);
  try {
    const head = await invoke<ResponseHead>('plugin:http|fetch_send', { rid });
    if (signal?.aborted) {
      await invoke('plugin:http|fetch_cancel_body', { rid: head.rid });
      throw abortError();
    }
    return await response(head);
  } catch (error) {
    throw signal?.aborted ? abortError() : error;
  } finally {
    signal?.removeEventListener('abort', cancel);
  }
}
