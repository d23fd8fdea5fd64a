/**
 * The period of the statistics screens. A day choice ("DAYS") counts back a number of
 * calendar days from the current moment (0 means all time); a custom range ("RANGE")
 * covers whole local days from the first picked date to the second.
 */
export type DayState =
  | { type: 'DAYS'; days: number; range: [string, string] }
  | { type: 'RANGE'; range: [string, string] }

export interface PeriodBody {
  from: string
  to: string
}

export const dayChoices = [1, 7, 14, 30, 0] as const
export const epoch = '1970-01-01T00:00:00.000Z'

export function daysState(days: number, now: Date): DayState {
  let from = epoch
  if (days > 0) {
    const start = new Date(now.getTime())
    start.setDate(start.getDate() - days)
    from = start.toISOString()
  }
  return { type: 'DAYS', days, range: [from, now.toISOString()] }
}

/** Dates are calendar days ("2024-05-03" or Date); reversed picks are swapped. */
export function rangeState(first: Date | string, second: Date | string): DayState {
  let [a, b] = [localDay(first), localDay(second)]
  if (a.getTime() > b.getTime()) [a, b] = [b, a]
  const to = new Date(b.getFullYear(), b.getMonth(), b.getDate(), 23, 59, 59, 999)
  return { type: 'RANGE', range: [a.toISOString(), to.toISOString()] }
}

/** Midnight local time of the given calendar day. */
export function localDay(day: Date | string): Date {
  if (typeof day === 'string') {
    const [y, m, d] = day.split('-').map(Number)
    return new Date(y, m - 1, d)
  }
  return new Date(day.getFullYear(), day.getMonth(), day.getDate())
}

/** A day choice moved to the current moment; a custom range as it was picked. */
export function refreshState(state: DayState, now: Date): DayState {
  return state.type === 'DAYS' ? daysState(state.days, now) : state
}

export function periodBody(state: DayState): PeriodBody {
  return { from: state.range[0], to: state.range[1] }
}

const isoText = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/

/** Checks a stored state; anything else gives the default (all time up to now). */
export function parseState(value: unknown, now: Date): DayState {
  const v = value as { type?: unknown; days?: unknown; range?: unknown } | null | undefined
  const range = v?.range
  const rangeOk =
    Array.isArray(range) && range.length === 2 && range.every((t) => typeof t === 'string' && isoText.test(t))
  if (rangeOk && v?.type === 'RANGE') return { type: 'RANGE', range: [range[0], range[1]] }
  if (rangeOk && v?.type === 'DAYS' && Number.isInteger(v.days) && (v.days as number) >= 0) {
    return { type: 'DAYS', days: v.days as number, range: [range[0], range[1]] }
  }
  return daysState(0, now)
}
