import { describe, expect, it } from 'vitest'
import { daysState, epoch, parseState, periodBody, rangeState, refreshState } from './period'

// Local time is Europe/Berlin (see test-setup.ts); summer time starts on 2024-03-31.
const now = new Date('2024-04-02T10:15:30.250Z') // 12:15:30.250 local

describe('daysState', () => {
  it('counts back whole calendar days in local time', () => {
    expect(daysState(1, now).range).toEqual(['2024-04-01T10:15:30.250Z', '2024-04-02T10:15:30.250Z'])
    // Across the clock change the local time of day stays 12:15:30.250: one hour less in UTC.
    expect(daysState(7, now).range[0]).toBe('2024-03-26T11:15:30.250Z')
    expect(daysState(30, now).range[0]).toBe('2024-03-03T11:15:30.250Z')
  })

  it('all time starts at the epoch', () => {
    expect(daysState(0, now)).toEqual({ type: 'DAYS', days: 0, range: [epoch, '2024-04-02T10:15:30.250Z'] })
  })
})

describe('rangeState', () => {
  it('covers whole local days from the first to the second date, swapped when reversed', () => {
    const expected = { type: 'RANGE', range: ['2024-05-02T22:00:00.000Z', '2024-05-10T21:59:59.999Z'] }
    expect(rangeState('2024-05-03', '2024-05-10')).toEqual(expected)
    expect(rangeState('2024-05-10', '2024-05-03')).toEqual(expected)
    expect(rangeState(new Date(2024, 4, 10, 15), new Date(2024, 4, 3, 8))).toEqual(expected)
  })

  it('a single day is that whole day', () => {
    expect(rangeState('2024-01-15', '2024-01-15').range).toEqual(['2024-01-14T23:00:00.000Z', '2024-01-15T22:59:59.999Z'])
  })
})

describe('refreshState', () => {
  it('moves a day choice to the current moment and keeps a custom range', () => {
    const later = new Date('2024-04-03T00:00:00.000Z')
    expect(refreshState(daysState(7, now), later)).toEqual(daysState(7, later))
    const range = rangeState('2024-05-03', '2024-05-10')
    expect(refreshState(range, later)).toBe(range)
  })
})

describe('periodBody', () => {
  it('sends UTC texts with milliseconds', () => {
    expect(periodBody(daysState(0, now))).toEqual({ from: '1970-01-01T00:00:00.000Z', to: '2024-04-02T10:15:30.250Z' })
  })
})

describe('parseState', () => {
  it('reads stored states', () => {
    const days = daysState(14, now)
    const range = rangeState('2024-05-03', '2024-05-10')
    expect(parseState(JSON.parse(JSON.stringify(days)), now)).toEqual(days)
    expect(parseState(JSON.parse(JSON.stringify(range)), now)).toEqual(range)
  })

  it.each([
    [undefined],
    [null],
    ['DAYS'],
    [{ type: 'DAYS', days: -1, range: [epoch, epoch] }],
    [{ type: 'DAYS', days: 1.5, range: [epoch, epoch] }],
    [{ type: 'RANGE', range: [epoch] }],
    [{ type: 'RANGE', range: ['yesterday', epoch] }],
    [{ type: 'WEEKS', range: [epoch, epoch] }],
  ])('falls back to all time up to now for %j', (stored) => {
    expect(parseState(stored, now)).toEqual(daysState(0, now))
  })
})
