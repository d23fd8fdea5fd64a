/**
 * Wall clocks of IANA time zones, from the browser's own zone data (Intl.DateTimeFormat with
 * timeZone): the reading of an instant in a zone, the instant of a reading, the zone's UTC
 * offset and the label the screens name a zone by.
 */

/** A wall clock reading; month 1–12, weekday 0 (Monday) to 6 (Sunday). */
export interface Wall {
  year: number
  month: number
  day: number
  hour: number
  minute: number
  second: number
  ms: number
  weekday: number
}

/** A reading to turn into an instant; fields out of range carry over (day 0 is the last of the month before). */
export type WallInput = Pick<Wall, 'year' | 'month' | 'day'> & Partial<Pick<Wall, 'hour' | 'minute' | 'second' | 'ms'>>

/** The zone the browser runs in; "UTC" when it names none. */
export function browserZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC'
}

const formatters = new Map<string, Intl.DateTimeFormat>()
function formatter(zone: string): Intl.DateTimeFormat {
  let f = formatters.get(zone)
  if (!f) {
    f = new Intl.DateTimeFormat('en-US', {
      timeZone: zone,
      hourCycle: 'h23',
      year: 'numeric',
      month: 'numeric',
      day: 'numeric',
      hour: 'numeric',
      minute: 'numeric',
      second: 'numeric',
      weekday: 'short',
      era: 'short',
    })
    formatters.set(zone, f)
  }
  return f
}

/** Whether the browser knows the zone by this name. */
export function isZone(name: string): boolean {
  try {
    formatter(name)
    return true
  } catch {
    return false
  }
}

const weekdays = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun']

/** The reading of the instant on the zone's wall clock. */
export function wallClock(at: Date, zone: string): Wall {
  const parts: Record<string, string> = {}
  for (const p of formatter(zone).formatToParts(at)) parts[p.type] = p.value
  const year = Number(parts.year)
  const ms = ((at.getTime() % 1000) + 1000) % 1000
  return {
    year: parts.era === 'BC' || parts.era === 'B' ? 1 - year : year,
    month: Number(parts.month),
    day: Number(parts.day),
    hour: Number(parts.hour),
    minute: Number(parts.minute),
    second: Number(parts.second),
    ms,
    weekday: weekdays.indexOf(parts.weekday),
  }
}

function utcOf(w: WallInput): number {
  const d = new Date(0)
  d.setUTCFullYear(w.year, w.month - 1, w.day)
  d.setUTCHours(w.hour ?? 0, w.minute ?? 0, w.second ?? 0, w.ms ?? 0)
  return d.getTime()
}

/** The zone's offset from UTC at the instant, in minutes (east positive). */
export function zoneOffset(at: Date, zone: string): number {
  const w = wallClock(at, zone)
  return Math.round((utcOf(w) - at.getTime()) / 60_000)
}

const dayMs = 86_400_000

/**
 * The instant the zone's clock shows the reading. A reading the clock skips (the hour a
 * clock change jumps over) gives the instant as far after the change as the reading is after
 * the skipped start; a reading the clock shows twice gives the first of the two.
 */
export function zonedInstant(w: WallInput, zone: string): Date {
  const utc = utcOf(w)
  const offsets = [zoneOffset(new Date(utc - dayMs), zone), zoneOffset(new Date(utc + dayMs), zone)]
  const fits = offsets.map((o) => utc - o * 60_000).filter((t) => utc - zoneOffset(new Date(t), zone) * 60_000 === t)
  if (fits.length) return new Date(Math.min(...fits))
  return new Date(utc - offsets[0] * 60_000)
}

/** An offset for people: "UTC", "UTC+3", "UTC+5:45", "UTC-3:30". */
export function offsetText(minutes: number): string {
  if (minutes === 0) return 'UTC'
  const sign = minutes < 0 ? '-' : '+'
  const abs = Math.abs(minutes)
  const rest = abs % 60
  return `UTC${sign}${Math.floor(abs / 60)}${rest ? `:${String(rest).padStart(2, '0')}` : ''}`
}

/** A zone as the screens name it, with its offset at the instant: "Europe/Moscow (UTC+3)". */
export function zoneLabel(zone: string, at: Date): string {
  return `${zone} (${offsetText(zoneOffset(at, zone))})`
}

/** The zones the browser knows, for a zone picker. */
export function knownZones(): string[] {
  const intl = Intl as unknown as { supportedValuesOf?: (key: string) => string[] }
  return intl.supportedValuesOf ? intl.supportedValuesOf('timeZone') : []
}
