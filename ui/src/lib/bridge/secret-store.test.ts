import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeRuntime, uninstallRuntime } from './fake-runtime';
import {
  createClient,
  getStoreRecord,
  initialize,
  removeStoreRecord,
  save,
  saveSecret,
  saveStoreRecord,
} from './secret-store';

const path = '/home/u/.local/share/app.velmiran/vault.hold';
let shell: FakeRuntime;

beforeEach(() => {
  shell = new FakeRuntime().install();
});
afterEach(uninstallRuntime);

function sent() {
  return shell.calls.map((call) => [call.command, JSON.parse(call.body as string)]);
}

describe('secret store wrapper', () => {
  it('names the plug-in command and sends bytes as number arrays', async () => {
    for (const name of ['initialize', 'create_client', 'save_store_record', 'save_secret', 'save'])
      shell.answer(`plugin:secret-store|${name}`, () => (name === 'initialize' ? path : null));
    await expect(initialize(path, 'pw')).resolves.toBe(path);
    await createClient(path, 'velmiran');
    await saveStoreRecord(path, 'velmiran', 'bearer-token', new Uint8Array([0, 200]));
    await saveStoreRecord(path, 'velmiran', 'k', new Uint8Array([1]), 5000);
    await saveSecret(path, 'velmiran', 'v', 'r', new Uint8Array([7]));
    await save(path);
    expect(sent()).toEqual([
      ['plugin:secret-store|initialize', { snapshotPath: path, password: 'pw' }],
      ['plugin:secret-store|create_client', { snapshotPath: path, client: 'velmiran' }],
      [
        'plugin:secret-store|save_store_record',
        { snapshotPath: path, client: 'velmiran', key: 'bearer-token', value: [0, 200] },
      ],
      [
        'plugin:secret-store|save_store_record',
        { snapshotPath: path, client: 'velmiran', key: 'k', value: [1], lifetimeMs: 5000 },
      ],
      [
        'plugin:secret-store|save_secret',
        { snapshotPath: path, client: 'velmiran', vault: 'v', recordPath: 'r', secret: [7] },
      ],
      ['plugin:secret-store|save', { snapshotPath: path }],
    ]);
  });

  it.each([
    ['getStoreRecord', getStoreRecord, 'get_store_record'],
    ['removeStoreRecord', removeStoreRecord, 'remove_store_record'],
  ] as const)('%s answers Uint8Array or null', async (_name, read, native) => {
    shell.answer(`plugin:secret-store|${native}`, (call) =>
      JSON.parse(call.body as string).key === 'set' ? [104, 233] : null,
    );
    await expect(read(path, 'velmiran', 'set')).resolves.toEqual(new Uint8Array([104, 233]));
    await expect(read(path, 'velmiran', 'unset')).resolves.toBeNull();
  });

  it('rejects with the native text', async () => {
    shell.answer('plugin:secret-store|initialize', () => {
      throw 'mot de passe du coffre invalide';
    });
    await expect(initialize(path, 'bad')).rejects.toBe('mot de passe du coffre invalide');
  });
});
