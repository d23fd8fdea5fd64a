/** A span of time in whole milliseconds, as the console shows it. */
export class Duration {
  constructor(readonly ms: number) {}

  /** The server sends durations as integer nanoseconds; the console keeps whole milliseconds (truncated toward zero). */
  static fromNanoseconds(ns: number): Duration {
    return new Duration(Math.trunc(ns / 1e6) || 0)
  }
}
