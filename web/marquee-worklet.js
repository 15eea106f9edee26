// The PC speaker on the audio thread. The page sends batches of samples, each stamped with the
// frame of the audio context at which its first sample is to sound; a batch that comes late
// loses its late part instead of delaying everything after it, so the sound stays where the
// picture expects it.
class MarqueeSpeaker extends AudioWorkletProcessor {
  constructor() {
    super();
    this.batches = [];
    this.port.onmessage = (event) => {
      if (event.data.flush) this.batches = [];
      if (event.data.samples) this.batches.push(event.data);
    };
  }

  process(inputs, outputs) {
    const output = outputs[0];
    const channel = output[0];
    for (let i = 0; i < channel.length; ++i) {
      const frame = currentFrame + i;
      while (this.batches.length &&
             this.batches[0].at + this.batches[0].samples.length <= frame) {
        this.batches.shift();
      }
      const batch = this.batches[0];
      channel[i] = batch && batch.at <= frame ? batch.samples[frame - batch.at] : 0;
    }
    for (let c = 1; c < output.length; ++c) output[c].set(channel);
    return true;
  }
}

registerProcessor("marquee-speaker", MarqueeSpeaker);
