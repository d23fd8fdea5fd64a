import { Duration } from './duration'

// An instant in UTC: date, "T", time, optional fraction, "Z". Offsets other than Z stay text.
const utcInstant = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?Z$/
const timeKeys = new Set(['date', 'begin', 'end'])

export function parseUtcInstant(text: string): Date | undefined {
  const m = utcInstant.exec(text)
  if (!m) return undefined
  const ms = m[7] ? Number(m[7].slice(0, 3).padEnd(3, '0')) : 0
  const date = new Date(0)
  date.setUTCFullYear(Number(m[1]), Number(m[2]) - 1, Number(m[3]))
  date.setUTCHours(Number(m[4]), Number(m[5]), Number(m[6]), ms)
  return date
}

function isDurationKey(key: string): boolean {
  return key.split('_').includes('duration')
}

function convertField(key: string, value: unknown): unknown {
  if (typeof value === 'string' && timeKeys.has(key)) return parseUtcInstant(value) ?? value
  if (typeof value === 'number' && isDurationKey(key)) return Duration.fromNanoseconds(value)
  return convertAnswer(value)
}

/**
 * Turns a decoded API answer into the console's values, through all objects and lists:
 * "date", "begin" and "end" texts in UTC become Date, numbers under keys with a "duration"
 * part become Duration. Everything else is returned unchanged.
 */
export function convertAnswer(value: unknown): unknown {
  if (Array.isArray(value)) return value.map((item) => convertAnswer(item))
  if (value !== null && typeof value === 'object') {
    const out: Record<string, unknown> = {}
    for (const [key, field] of Object.entries(value)) out[key] = convertField(key, field)
    return out
  }
  return value
}
