import { describe, expect, test } from 'vitest';
import { MicDeviceGoneError, micFailure, micFailureLog, monitorHint } from './mic';

describe('the microphone gauge hint', () => {
  test.each([
    [null, 'Parlez : la jauge doit bouger. Prises en WAV mono, 48 kHz.'],
    [48_000, 'Parlez : la jauge doit bouger. Prises en WAV mono, 48 kHz.'],
    [44_100, 'Parlez : la jauge doit bouger. Micro à 44,1 kHz, rééchantillonné à 48 kHz.'],
    [96_000, 'Parlez : la jauge doit bouger. Micro à 96 kHz, rééchantillonné à 48 kHz.'],
  ])('a device at %s Hz', (rate, text) => {
    expect(monitorHint(rate, 48_000)).toBe(text);
  });
});

describe('a microphone that cannot open', () => {
  const named = (name: string, message = 'refusé') => new DOMException(message, name);
  test.each([
    [
      named('NotAllowedError'),
      null,
      'permission',
      "Velmiran n'a pas accès au micro. Vérifiez qu'aucun réglage du système ne le bloque, puis réessayez.",
    ],
    [
      named('NotFoundError'),
      null,
      'no-device',
      'Aucun micro détecté. Branchez-en un : il apparaîtra ici dès que le système le reconnaît.',
    ],
    [
      named('OverconstrainedError'),
      'USB Audio',
      'device-gone',
      "Le micro « USB Audio » n'est plus disponible. Rebranchez-le ou choisissez-en un autre.",
    ],
    [
      new MicDeviceGoneError(),
      null,
      'device-gone',
      "Le micro choisi n'est plus disponible. Rebranchez-le ou choisissez-en un autre.",
    ],
    [
      named('NotReadableError'),
      'USB Audio',
      'busy',
      "Le micro « USB Audio » ne peut pas s'ouvrir. Fermez les applications qui l'utilisent en exclusivité, puis réessayez.",
    ],
    [new TypeError('boom'), null, 'unknown', "Le micro n'a pas pu s'ouvrir."],
  ])('%s with the saved label %s', (error, label, kind, message) => {
    const failure = micFailure(error, label);
    expect([failure.kind, failure.message, failure.canOpenSettings]).toEqual([
      kind,
      message,
      false,
    ]);
    expect(failure.detail).toBe(kind === 'unknown' ? 'boom' : undefined);
  });

  test.each([
    [named('OverconstrainedError', 'Invalid constraint'), 'USB Audio'],
    [new MicDeviceGoneError(), null],
  ])('%s when the system lists no input says that there is none', (error, label) => {
    const failure = micFailure(error, label, 0);
    expect([failure.kind, failure.message]).toEqual([
      'no-device',
      'Aucun micro détecté. Branchez-en un : il apparaîtra ici dès que le système le reconnaît.',
    ]);
    expect(micFailure(error, label, 1).kind).toBe('device-gone');
  });

  test('is logged with its kind, its error, the inputs listed and the choice made', () => {
    const error = named('NotReadableError', 'Device in use');
    const failure = micFailure(error, null);
    expect(micFailureLog(failure, error, 2, true)).toBe(
      '[mic] échec busy (NotReadableError: Device in use), 2 micro(s), choix précis',
    );
    expect(micFailureLog(failure, 'raté', 0, false)).toBe(
      '[mic] échec busy (raté), 0 micro(s), choix par défaut',
    );
  });
});
