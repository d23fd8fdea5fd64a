/**
 * A span of time in whole milliseconds, as the console shows it, with the nanoseconds the
 * server sent, so that durations add up exactly before they are cut to milliseconds.
 */
export class Duration {
  constructor(
    readonly ms: number,
    readonly ns = ms * 1e6,
  ) {}

  /** The server sends durations as integer nanoseconds; the console shows whole milliseconds (truncated toward zero). */
  static fromNanoseconds(ns: number): Duration {
    return new Duration(Math.trunc(ns / 1e6) || 0, ns)
  }
}
