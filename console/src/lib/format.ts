import { Duration } from './duration'

const pad = (n: number, width = 2) => String(n).padStart(width, '0')

/** A point in time in local time: 2024-05-01 10:00:00.250 */
export function formatTime(date: Date): string {
  return (
    `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ` +
    `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}.${pad(date.getMilliseconds(), 3)}`
  )
}

/** A point in time in local time to the minute: 2024-05-01 10:00 */
export function formatMinute(date: Date): string {
  return `${formatDay(date)} ${pad(date.getHours())}:${pad(date.getMinutes())}`
}

/** A time of day in local time: 10:05 */
export function formatClock(date: Date): string {
  return `${pad(date.getHours())}:${pad(date.getMinutes())}`
}

/** A calendar day in local time: 2024-05-01 */
export function formatDay(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`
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
