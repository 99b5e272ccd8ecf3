// Frame pacing on a fixed schedule: each deadline is one interval after the
// one before, never after the moment a caller came, so that a late frame
// does not push back every frame after it.
import { setTimeout as sleep } from 'node:timers/promises';

export class FramePacer {
  #interval;
  #now;
  #wait;
  #due = null;

  /**
   * fps frames a second. now and wait stand in for the clock, in
   * milliseconds, where a test needs time of its own.
   */
  constructor(fps, { now = () => performance.now(), wait = sleep } = {}) {
    if (typeof fps !== 'number' || !(fps > 0) || fps === Infinity) {
      throw new RangeError(`fps must be a positive number; it is ${fps}`);
    }
    this.#interval = 1000 / fps;
    this.#now = now;
    this.#wait = wait;
  }

  /**
   * Resolves when the next frame is due: one interval after the first call,
   * then one interval after the last deadline. A call that comes late
   * resolves at once; one more than a whole interval late skips the frames
   * missed rather than hurrying through them.
   */
  async next() {
    const now = this.#now();
    if (this.#due === null) {
      this.#due = now + this.#interval;
    } else if (now > this.#due + this.#interval) {
      this.#due += this.#interval * Math.floor((now - this.#due) / this.#interval);
    }
    const due = this.#due;
    this.#due += this.#interval;
    // A timer may fire a little early by the clock: wait again until it is due.
    for (let left = due - now; left > 0; left = due - this.#now()) await this.#wait(Math.ceil(left));
  }
}
