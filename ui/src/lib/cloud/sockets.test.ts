import { describe, expect, it } from 'vitest';
import { serviceSockets, UNUSABLE_TOKEN_MESSAGE } from './sockets';
import { FakeService } from './test-cloud';

describe('service WebSockets', () => {
  function setUp() {
    const service = new FakeService();
    const prompts: string[] = [];
    const created: [string, string[]][] = [];
    const sockets = serviceSockets({
      client: service.client(),
      promptSignIn: (message) => prompts.push(message),
      createSocket: (url, protocols) => {
        created.push([url, protocols]);
        return {} as WebSocket;
      },
    });
    return { service, prompts, created, sockets };
  }

  it('opens on the WebSocket origin with the token as the only subprotocol', async () => {
    const { service, sockets, created } = setUp();
    service.token = 'Abc_123-xyz';
    expect((await sockets.open('/api/v1/me/stream')).kind).toBe('open');
    expect(created).toEqual([['ws://127.0.0.1:4100/api/v1/me/stream', ['bearer.Abc_123-xyz']]]);
  });

  it('refuses a token a subprotocol cannot carry once, with one sign-in prompt, never looping', async () => {
    const { service, sockets, created, prompts } = setUp();
    service.token = 'abc/def==';
    for (let attempt = 0; attempt < 3; attempt++) {
      expect((await sockets.open('/api/v1/me/stream')).kind).toBe('unusable-token');
    }
    expect(prompts).toEqual([UNUSABLE_TOKEN_MESSAGE]);
    expect(created).toEqual([]);
    service.token = 'fresh_token';
    expect((await sockets.open('/api/v1/me/stream')).kind).toBe('open');
    service.token = null;
    expect((await sockets.open('/api/v1/me/stream')).kind).toBe('no-token');
  });
});
