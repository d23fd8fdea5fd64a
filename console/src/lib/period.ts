/**
 * The period of the statistics screens. A day choice ("DAYS") counts back a number of
 * calendar days from the current moment (0 means all time); a calendar day ("DAY") is
 * today up to now or the whole of yesterday, in local time; a calendar week or month
 * ("CALENDAR") is this one up to now or the whole last one, weeks from Monday; a custom
 * range ("RANGE") runs between two instants: whole local days when picked in the calendar,
 * any instants when narrowed on a chart. "Local" is the browser's zone, or the zone a
 * function is given (a store's), so that yesterday can be the store's yesterday.
 */
export type CalendarDay = 'today' | 'yesterday'
export type CalendarUnit = 'week' | 'month'
export type CalendarWhich = 'this' | 'last'
export type DayState =
  | { type: 'DAYS'; days: number; range: [string, string] }
  | { type: 'DAY'; day: CalendarDay; range: [string, string] }
  | { type: 'CALENDAR'; unit: CalendarUnit; which: CalendarWhich; range: [string, string] }
  | { type: 'RANGE'; range: [string, string] }

import { formatDay, formatMinute } from './format'
import { browserZone, wallClock, zonedInstant, type Wall } from './zone'

export interface PeriodBody {
  from: string
  to: string
}

export const dayChoices = [1, 7, 14, 30, 0] as const
export const calendarDays: readonly CalendarDay[] = ['today', 'yesterday']
export const calendarUnits: readonly CalendarUnit[] = ['week', 'month']
export const calendarWhich: readonly CalendarWhich[] = ['this', 'last']
export const epoch = '1970-01-01T00:00:00.000Z'

/** The given clock reading with its day moved by `days`. */
const clockOf = (w: Wall) => ({ hour: w.hour, minute: w.minute, second: w.second, ms: w.ms })

export function daysState(days: number, now: Date, zone = browserZone()): DayState {
  let from = epoch
  if (days > 0) {
    const w = wallClock(now, zone)
    from = zonedInstant({ year: w.year, month: w.month, day: w.day - days, ...clockOf(w) }, zone).toISOString()
  }
  return { type: 'DAYS', days, range: [from, now.toISOString()] }
}

/** Today from local midnight up to now, or yesterday from midnight to its last millisecond. */
export function dayState(day: CalendarDay, now: Date, zone = browserZone()): DayState {
  return { type: 'DAY', day, range: calendarRange('day', day === 'today', now, zone) }
}

/** This week or month from its start up to now, or the whole last one. */
export function calendarState(unit: CalendarUnit, which: CalendarWhich, now: Date, zone = browserZone()): DayState {
  return { type: 'CALENDAR', unit, which, range: calendarRange(unit, which === 'this', now, zone) }
}

export type SpanUnit = 'day' | CalendarUnit

/** The local start of the day, Monday-first week or month holding `at`. */
function unitStart(unit: SpanUnit, at: Date, zone: string): Date {
  const w = wallClock(at, zone)
  if (unit === 'week') return zonedInstant({ year: w.year, month: w.month, day: w.day - w.weekday }, zone)
  if (unit === 'month') return zonedInstant({ year: w.year, month: w.month, day: 1 }, zone)
  return zonedInstant({ year: w.year, month: w.month, day: w.day }, zone)
}

/**
 * The same local clock reading one day, week or month earlier; a day of the month the month
 * before lacks (31 March) becomes its last day.
 */
export function unitBefore(unit: SpanUnit, at: Date, zone = browserZone()): Date {
  const w = wallClock(at, zone)
  const clock = clockOf(w)
  if (unit === 'day') return zonedInstant({ year: w.year, month: w.month, day: w.day - 1, ...clock }, zone)
  if (unit === 'week') return zonedInstant({ year: w.year, month: w.month, day: w.day - 7, ...clock }, zone)
  const lastOfBefore = wallClock(zonedInstant({ year: w.year, month: w.month, day: 0, hour: 12 }, zone), zone).day
  return zonedInstant({ year: w.year, month: w.month - 1, day: Math.min(w.day, lastOfBefore), ...clock }, zone)
}

/** The running unit from its start up to now, or the whole unit before it. */
function calendarRange(unit: SpanUnit, running: boolean, now: Date, zone: string): [string, string] {
  const start = unitStart(unit, now, zone)
  if (running) return [start.toISOString(), now.toISOString()]
  return [unitStart(unit, unitBefore(unit, start, zone), zone).toISOString(), new Date(start.getTime() - 1).toISOString()]
}

/** The calendar day of a text ("2024-05-03") or of a picked date (its day in the browser's zone). */
function calendarDay(day: Date | string): { year: number; month: number; day: number } {
  if (typeof day === 'string') {
    const [year, month, d] = day.split('-').map(Number)
    return { year, month, day: d }
  }
  return { year: day.getFullYear(), month: day.getMonth() + 1, day: day.getDate() }
}

/** Dates are calendar days ("2024-05-03" or Date); reversed picks are swapped. */
export function rangeState(first: Date | string, second: Date | string, zone = browserZone()): DayState {
  let [a, b] = [localDay(first, zone), localDay(second, zone)]
  if (a.getTime() > b.getTime()) [a, b] = [b, a]
  const last = wallClock(b, zone)
  const to = zonedInstant({ year: last.year, month: last.month, day: last.day + 1 }, zone)
  return { type: 'RANGE', range: [a.toISOString(), new Date(to.getTime() - 1).toISOString()] }
}

/** Midnight of the given calendar day in the zone (local time by default). */
export function localDay(day: Date | string, zone = browserZone()): Date {
  return zonedInstant(calendarDay(day), zone)
}

/** The calendar day an instant falls on in the zone, as the browser-local date a calendar picker shows. */
export function pickerDay(at: Date, zone = browserZone()): Date {
  const w = wallClock(at, zone)
  return new Date(w.year, w.month - 1, w.day)
}

/** Any two instants, in order. */
export function instantState(first: Date, second: Date): DayState {
  const [a, b] = first.getTime() <= second.getTime() ? [first, second] : [second, first]
  return { type: 'RANGE', range: [a.toISOString(), b.toISOString()] }
}

/** A day choice or calendar day moved to the current moment; a custom range as it was picked. */
export function refreshState(state: DayState, now: Date, zone = browserZone()): DayState {
  if (state.type === 'DAYS') return daysState(state.days, now, zone)
  if (state.type === 'DAY') return dayState(state.day, now, zone)
  if (state.type === 'CALENDAR') return calendarState(state.unit, state.which, now, zone)
  return state
}

/** Whether the period runs up to the current moment, so that newer figures keep arriving. */
export function endsNow(state: DayState): boolean {
  return state.type === 'DAYS' || (state.type === 'DAY' && state.day === 'today') || (state.type === 'CALENDAR' && state.which === 'this')
}

export function periodBody(state: DayState): PeriodBody {
  return { from: state.range[0], to: state.range[1] }
}

const isoText = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/
const dayText = /^\d{4}-\d{2}-\d{2}$/
const maxDays = 36525

/** Checks a stored state; anything else gives the default (all time up to now). */
export function parseState(value: unknown, now: Date): DayState {
  const v = value as { type?: unknown; days?: unknown; range?: unknown } | null | undefined
  const range = v?.range
  const rangeOk =
    Array.isArray(range) && range.length === 2 && range.every((t) => typeof t === 'string' && isoText.test(t))
  if (rangeOk && v?.type === 'RANGE') return { type: 'RANGE', range: [range[0], range[1]] }
  if (rangeOk && v?.type === 'DAY' && calendarDays.includes((v as { day?: unknown }).day as CalendarDay)) {
    return { type: 'DAY', day: (v as { day: CalendarDay }).day, range: [range[0], range[1]] }
  }
  const c = v as { unit?: unknown; which?: unknown }
  if (rangeOk && v?.type === 'CALENDAR' && calendarUnits.includes(c.unit as CalendarUnit) && calendarWhich.includes(c.which as CalendarWhich)) {
    return { type: 'CALENDAR', unit: c.unit as CalendarUnit, which: c.which as CalendarWhich, range: [range[0], range[1]] }
  }
  if (rangeOk && v?.type === 'DAYS' && Number.isInteger(v.days) && (v.days as number) >= 0) {
    return { type: 'DAYS', days: v.days as number, range: [range[0], range[1]] }
  }
  return daysState(0, now)
}

/** The period's keys in a screen address. */
export const periodQueryKeys = ['days', 'day', 'week', 'month', 'from', 'to'] as const
export type PeriodQuery = Partial<Record<(typeof periodQueryKeys)[number], string>>

/**
 * The period as the query of a screen address: nothing for all time (the default),
 * "days=7", "day=today", "week=this", "month=last" or "from=…&to=…" with the two instants in UTC.
 */
export function periodQuery(state: DayState): PeriodQuery {
  if (state.type === 'DAYS') return state.days === 0 ? {} : { days: String(state.days) }
  if (state.type === 'DAY') return { day: state.day }
  if (state.type === 'CALENDAR') return { [state.unit]: state.which }
  return { from: state.range[0], to: state.range[1] }
}

/** Whether two states are the same choice (a day choice whatever its current moment). */
export function sameChoice(a: DayState, b: DayState): boolean {
  return JSON.stringify(periodQuery(a)) === JSON.stringify(periodQuery(b))
}

function queryText(value: unknown): string | undefined {
  const first = Array.isArray(value) ? value[0] : value
  return typeof first === 'string' ? first : undefined
}

/**
 * Reads the period of a screen address; undefined when it names none or names it wrongly.
 * "from" and "to" take UTC instants or calendar days ("2024-05-03": the whole local day).
 */
export function stateFromQuery(query: Record<string, unknown>, now: Date, zone = browserZone()): DayState | undefined {
  const days = queryText(query.days)
  if (days !== undefined) {
    const n = Number(days)
    return /^\d+$/.test(days) && n <= maxDays ? daysState(n, now, zone) : undefined
  }
  const day = queryText(query.day)
  if (day !== undefined) return calendarDays.includes(day as CalendarDay) ? dayState(day as CalendarDay, now, zone) : undefined
  for (const unit of calendarUnits) {
    const which = queryText(query[unit])
    if (which !== undefined) {
      return calendarWhich.includes(which as CalendarWhich) ? calendarState(unit, which as CalendarWhich, now, zone) : undefined
    }
  }
  const [from, to] = [queryText(query.from), queryText(query.to)]
  if (from === undefined || to === undefined) return undefined
  if (dayText.test(from) && dayText.test(to)) return rangeState(from, to, zone)
  if (isoText.test(from) && isoText.test(to) && !Number.isNaN(Date.parse(from)) && !Number.isNaN(Date.parse(to))) {
    return instantState(new Date(from), new Date(to))
  }
  return undefined
}

/**
 * The span a period covers, for people: "2024-05-03 - 2024-05-10" when it is made of whole
 * local days, else to the minute ("2024-05-03 14:05 - 2024-05-10 14:05").
 */
export function spanText(range: readonly [string, string], zone = browserZone()): string {
  const [from, to] = [new Date(range[0]), new Date(range[1])]
  if (wholeDays(from, to, zone)) return `${formatDay(from, zone)} - ${formatDay(to, zone)}`
  return `${formatMinute(from, zone)} - ${formatMinute(to, zone)}`
}

/** Whether from..to runs from a local midnight to the last millisecond before one. */
export function wholeDays(from: Date, to: Date, zone = browserZone()): boolean {
  const midnight = (d: Date) => {
    const w = wallClock(d, zone)
    return w.hour === 0 && w.minute === 0 && w.second === 0 && w.ms === 0
  }
  return midnight(from) && midnight(new Date(to.getTime() + 1))
}
