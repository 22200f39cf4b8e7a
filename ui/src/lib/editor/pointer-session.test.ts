import { describe, expect, it } from 'vitest';
import { pointerSession } from './pointer-session';

function press(options: { cancel?: boolean; key?: boolean; keyUp?: boolean } = {}) {
  const target = new EventTarget();
  const keys = new EventTarget();
  const seen: string[] = [];
  const release = pointerSession(
    target,
    {
      move: () => seen.push('move'),
      up: (e) => seen.push(`up:${e.type}`),
      ...(options.cancel ? { cancel: (e: PointerEvent) => seen.push(`cancel:${e.type}`) } : {}),
      ...(options.key ? { key: (e: KeyboardEvent) => seen.push(`key:${e.type}`) } : {}),
      keyUp: options.keyUp,
    },
    keys,
  );
  const fire = (on: EventTarget, ...types: string[]) => {
    for (const type of types) on.dispatchEvent(new Event(type));
  };
  return { target, keys, seen, release, fire };
}

describe('pointerSession', () => {
  it.each([
    [{}, ['move', 'up:pointerup', 'up:pointercancel']],
    [{ cancel: true }, ['move', 'up:pointerup', 'cancel:pointercancel']],
  ])('delivers moves and ends (%j)', (options, expected) => {
    const { target, seen, fire } = press(options);
    fire(target, 'pointermove', 'pointerup', 'pointercancel');
    expect(seen).toEqual(expected);
  });

  it.each([
    [{}, []],
    [{ key: true }, ['key:keydown']],
    [{ key: true, keyUp: true }, ['key:keydown', 'key:keyup']],
  ])('listens to the keys it is given (%j)', (options, expected) => {
    const { keys, seen, fire } = press(options);
    fire(keys, 'keydown', 'keyup');
    expect(seen).toEqual(expected);
  });

  it('hears nothing more once released, and may be released twice', () => {
    const { target, keys, seen, release, fire } = press({ key: true, keyUp: true });
    release();
    release();
    fire(target, 'pointermove', 'pointerup', 'pointercancel');
    fire(keys, 'keydown', 'keyup');
    expect(seen).toEqual([]);
  });
});
