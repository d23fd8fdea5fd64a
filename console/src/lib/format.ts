import { Duration } from './duration'
import { wallClock } from './zone'

const pad = (n: number, width = 2) => String(n).padStart(width, '0')

/** The wall clock reading of a date: in the zone when one is given, else in local time. */
function reading(date: Date, zone?: string) {
  if (zone) return wallClock(date, zone)
  return {
    year: date.getFullYear(),
    month: date.getMonth() + 1,
    day: date.getDate(),
    hour: date.getHours(),
    minute: date.getMinutes(),
    second: date.getSeconds(),
    ms: date.getMilliseconds(),
  }
}

/** A point in time in local time (or in the zone): 2024-05-01 10:00:00.250 */
export function formatTime(date: Date, zone?: string): string {
  const w = reading(date, zone)
  return `${formatDay(date, zone)} ${pad(w.hour)}:${pad(w.minute)}:${pad(w.second)}.${pad(w.ms, 3)}`
}

/** A point in time in local time (or in the zone) to the minute: 2024-05-01 10:00 */
export function formatMinute(date: Date, zone?: string): string {
  return `${formatDay(date, zone)} ${formatClock(date, zone)}`
}

/** A time of day in local time (or in the zone): 10:05 */
export function formatClock(date: Date, zone?: string): string {
  const w = reading(date, zone)
  return `${pad(w.hour)}:${pad(w.minute)}`
}

/** A calendar day in local time (or in the zone): 2024-05-01 */
export function formatDay(date: Date, zone?: string): string {
  const w = reading(date, zone)
  return `${w.year}-${pad(w.month)}-${pad(w.day)}`
}

// Whole units and the rest in thousandths of the unit, rounded; "1.500 мин".
function inUnits(ms: number, unitMs: number, unit: string): string {
  let whole = Math.floor(ms / unitMs)
  let thousandths = Math.round(((ms % unitMs) * 1000) / unitMs)
  if (thousandths === 1000) {
    whole += 1
    thousandths = 0
  }
  return thousandths ? `${whole}.${pad(thousandths, 3)} ${unit}` : `${whole} ${unit}`
}

/**
 * A duration for people: "0", "999 мс", "1.500 с", "1.500 мин", "2 ч". Seconds are used
 * below one minute, minutes below 100 minutes, hours above that.
 */
export function formatDuration(value: Duration | number): string {
  const ms = typeof value === 'number' ? value : value.ms
  if (ms < 0) return `-${formatDuration(-ms)}`
  if (ms === 0) return '0'
  if (ms < 1000) return `${ms} мс`
  if (ms < 60_000) {
    const rest = ms % 1000
    return rest ? `${Math.floor(ms / 1000)}.${pad(rest, 3)} с` : `${ms / 1000} с`
  }
  if (ms < 6_000_000) return inUnits(ms, 60_000, 'мин')
  return inUnits(ms, 3_600_000, 'ч')
}

/** A fraction between 0 and 1 as a percentage with at most three fraction digits: "33.333%". */
export function formatShare(fraction: number): string {
  if (!Number.isFinite(fraction)) return '0%'
  const text = (fraction * 100).toFixed(3).replace(/\.?0+$/, '')
  return `${text === '-0' ? '0' : text}%`
}

/** Any value of an answer as it appears in a table cell. */
export function formatValue(value: unknown): string {
  if (value instanceof Duration) return formatDuration(value)
  if (value instanceof Date) return formatTime(value)
  if (value === null || value === undefined) return ''
  return String(value)
}

/** How long ago something happened, coarsely: "менее минуты", "12 мин", "3 ч 5 мин", "4 дн". */
export function formatAge(value: Duration | number): string {
  const minutes = Math.floor(Math.max(0, typeof value === 'number' ? value : value.ms) / 60_000)
  if (minutes < 1) return 'менее минуты'
  if (minutes < 60) return `${minutes} мин`
  if (minutes < 48 * 60) return minutes % 60 ? `${Math.floor(minutes / 60)} ч ${minutes % 60} мин` : `${minutes / 60} ч`
  return `${Math.floor(minutes / (24 * 60))} дн`
}
