import { describe, expect, it } from 'vitest'
import { offsetText, wallClock, zonedInstant, zoneLabel, zoneOffset } from './zone'
import { calendarState, dayState, rangeState, spanText } from './period'
import { formatMinute } from './format'

describe('zone offsets and readings', () => {
  it.each([
    ['Berlin in summer time', 'Europe/Berlin', '2024-10-27T00:59:59Z', 120, '2024-10-27 02:59'],
    ['Berlin after the clock went back', 'Europe/Berlin', '2024-10-27T01:00:00Z', 60, '2024-10-27 02:00'],
    ['Kathmandu', 'Asia/Kathmandu', '2024-06-01T00:00:00Z', 345, '2024-06-01 05:45'],
    ['Moscow', 'Europe/Moscow', '2026-12-31T21:00:00Z', 180, '2027-01-01 00:00'],
    ['New York in winter', 'America/New_York', '2024-01-15T12:00:00Z', -300, '2024-01-15 07:00'],
  ])('%s', (_, zone, iso, offset, reading) => {
    expect(zoneOffset(new Date(iso), zone)).toBe(offset)
    expect(formatMinute(new Date(iso), zone)).toBe(reading)
  })

  it('reads the weekday Monday first', () => {
    // 2024-10-27 is a Sunday in Berlin, already a Monday in Vladivostok at 15:00 UTC.
    expect(wallClock(new Date('2024-10-27T15:00:00Z'), 'Europe/Berlin').weekday).toBe(6)
    expect(wallClock(new Date('2024-10-27T15:00:00Z'), 'Asia/Vladivostok').weekday).toBe(0)
  })
})

describe('zonedInstant', () => {
  it.each([
    ['an ordinary reading', { year: 2024, month: 6, day: 1, hour: 5, minute: 45 }, 'Asia/Kathmandu', '2024-06-01T00:00:00.000Z'],
    ['the first of a reading shown twice', { year: 2024, month: 10, day: 27, hour: 2, minute: 30 }, 'Europe/Berlin', '2024-10-27T00:30:00.000Z'],
    ['a skipped reading, after the change', { year: 2024, month: 3, day: 31, hour: 2, minute: 30 }, 'Europe/Berlin', '2024-03-31T01:30:00.000Z'],
    ['day 0: the last of the month before', { year: 2024, month: 3, day: 0 }, 'Europe/Moscow', '2024-02-28T21:00:00.000Z'],
  ])('%s', (_, reading, zone, iso) => {
    expect(zonedInstant(reading, zone).toISOString()).toBe(iso)
  })
})

describe('zone labels', () => {
  it.each([
    [0, 'UTC'],
    [180, 'UTC+3'],
    [345, 'UTC+5:45'],
    [-210, 'UTC-3:30'],
  ])('offset %d is %s', (minutes, text) => {
    expect(offsetText(minutes)).toBe(text)
  })

  it('names the zone with its offset at the moment', () => {
    expect(zoneLabel('Europe/Berlin', new Date('2024-10-27T00:00:00Z'))).toBe('Europe/Berlin (UTC+2)')
    expect(zoneLabel('Europe/Berlin', new Date('2024-10-28T00:00:00Z'))).toBe('Europe/Berlin (UTC+1)')
  })
})

describe('periods in a given zone', () => {
  // The browser runs in Europe/Berlin (test-setup.ts); the store may be elsewhere.
  const now = new Date('2024-10-27T20:00:00Z')

  it.each([
    ['yesterday in Berlin spans the 25-hour day of the clock change', 'Europe/Berlin', '2024-10-28T12:00:00Z', ['2024-10-26T22:00:00.000Z', '2024-10-27T22:59:59.999Z']],
    ['yesterday in Vladivostok, where the 28th has begun', 'Asia/Vladivostok', '2024-10-27T20:00:00Z', ['2024-10-26T14:00:00.000Z', '2024-10-27T13:59:59.999Z']],
    ['yesterday in Kathmandu', 'Asia/Kathmandu', '2024-10-27T20:00:00Z', ['2024-10-26T18:15:00.000Z', '2024-10-27T18:14:59.999Z']],
  ])('%s', (_, zone, at, range) => {
    expect(dayState('yesterday', new Date(at), zone).range).toEqual(range)
  })

  it('starts weeks and months at the zone midnight', () => {
    expect(calendarState('week', 'this', now, 'Asia/Vladivostok').range[0]).toBe('2024-10-27T14:00:00.000Z')
    expect(calendarState('month', 'this', now, 'Asia/Kathmandu').range[0]).toBe('2024-09-30T18:15:00.000Z')
  })

  it('picks whole days of the zone and names them as such', () => {
    const range = rangeState('2024-10-27', '2024-10-27', 'Asia/Kathmandu').range
    expect(range).toEqual(['2024-10-26T18:15:00.000Z', '2024-10-27T18:14:59.999Z'])
    expect(spanText(range, 'Asia/Kathmandu')).toBe('2024-10-27 - 2024-10-27')
    expect(spanText(range)).toBe('2024-10-26 20:15 - 2024-10-27 19:14')
  })
})
