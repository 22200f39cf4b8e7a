// @ts-nocheck -- runs in the audio worklet scope, which the page types do not describe.
// The microphone's audio worklet ("recorder-processor"): each render call posts one block to the
// page, a copy of the single input channel or the average of several (a microphone on the second
// input of a stereo interface is still heard), with the context frame of its first sample (the
// page dates the take by it). Nothing goes the other way; it never stops.
class RecorderProcessor extends AudioWorkletProcessor {
  process(inputs) {
    const channels = inputs[0];
    if (!channels || channels.length === 0) return true;
    const block = new Float32Array(channels[0].length);
    for (const channel of channels) {
      for (let i = 0; i < block.length; i++) block[i] += channel[i];
    }
    if (channels.length > 1) {
      for (let i = 0; i < block.length; i++) block[i] /= channels.length;
    }
    this.port.postMessage({ frame: currentFrame, samples: block }, [block.buffer]);
    return true;
  }
}

registerProcessor('recorder-processor', RecorderProcessor);
