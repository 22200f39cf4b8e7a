import { describe, expect, it } from 'vitest';
import { NO_ANSWER_TEXT } from './audio-engine';
import { RecordingOutput } from './recording-output';

/** An engine whose answers come in a later turn, recording what it was sent. */
function engine(refuse: (active: boolean, call: number) => unknown = () => null) {
  const sent: boolean[] = [];
  const send = async (active: boolean) => {
    await new Promise((resolve) => setTimeout(resolve, 1));
    sent.push(active);
    const refusal = refuse(active, sent.length);
    if (refusal !== null) throw refusal;
  };
  return { sent, flag: new RecordingOutput(send) };
}

describe('RecordingOutput', () => {
  it('stays on while any capture holds it, and a release counts once', async () => {
    const { sent, flag } = engine();
    const take = await flag.begin();
    const dictation = await flag.begin();
    await take();
    await take();
    expect(sent).toEqual([true]);
    await dictation();
    expect(sent).toEqual([true, false]);
  });

  it('sends on and off in the order asked, however fast they follow', async () => {
    const { sent, flag } = engine();
    const take = await flag.begin();
    // The take ends and the next one starts before the engine has answered the "off".
    void take();
    const next = await flag.begin();
    expect(sent).toEqual([true, false, true]);
    await next();
    expect(sent).toEqual([true, false, true, false]);
  });

  it.each([
    ['its text', { code: 'deviceBusy', message: 'Sortie occupée.' }, 'Sortie occupée.'],
    ['the generic text', {}, NO_ANSWER_TEXT],
  ])('a flag the engine refuses fails the capture with %s', async (_, refusal, text) => {
    const { sent, flag } = engine((active, call) => (call === 1 ? refusal : null));
    await expect(flag.begin()).rejects.toThrow(text);
    // Nothing is held: the next capture asks again, and its release turns the flag off.
    const release = await flag.begin();
    await release();
    expect(sent).toEqual([true, true, false]);
  });
});
