import { describe, expect, it } from 'vitest'
import {
  calendarState,
  dayState,
  daysState,
  endsNow,
  epoch,
  instantState,
  parseState,
  periodBody,
  periodQuery,
  rangeState,
  refreshState,
  sameChoice,
  spanText,
  stateFromQuery,
} from './period'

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

describe('dayState', () => {
  it('today runs from local midnight to now, yesterday is the whole local day before', () => {
    expect(dayState('today', now).range).toEqual(['2024-04-01T22:00:00.000Z', '2024-04-02T10:15:30.250Z'])
    expect(dayState('yesterday', now).range).toEqual(['2024-03-31T22:00:00.000Z', '2024-04-01T21:59:59.999Z'])
    // The day of the clock change has 23 hours.
    const after = new Date('2024-04-01T08:00:00.000Z')
    expect(dayState('yesterday', after).range).toEqual(['2024-03-30T23:00:00.000Z', '2024-03-31T21:59:59.999Z'])
  })

  it('moves with the current moment and survives storage', () => {
    const later = new Date('2024-04-03T09:00:00.000Z')
    expect(refreshState(dayState('yesterday', now), later)).toEqual(dayState('yesterday', later))
    const stored = JSON.parse(JSON.stringify(dayState('today', now)))
    expect(parseState(stored, now)).toEqual(dayState('today', now))
    expect(parseState({ ...stored, day: 'tomorrow' }, now)).toEqual(daysState(0, now))
  })
})

describe('calendarState', () => {
  // Berlin: CET (+01:00) in winter, CEST (+02:00) from 31 March and up to 27 October 2024.
  it.each([
    // Tuesday 2 April, 12:15 local, the week after the spring change.
    ['week', 'this', '2024-04-02T10:15:30.250Z', '2024-03-31T22:00:00.000Z', '2024-04-02T10:15:30.250Z'],
    // The week of the change has 167 hours: Monday in CET, the Monday after in CEST.
    ['week', 'last', '2024-04-02T10:15:30.250Z', '2024-03-24T23:00:00.000Z', '2024-03-31T21:59:59.999Z'],
    // A Sunday belongs to the week that began on the Monday before.
    ['week', 'this', '2024-03-31T20:00:00.000Z', '2024-03-24T23:00:00.000Z', '2024-03-31T20:00:00.000Z'],
    // At Monday's midnight this week has just begun.
    ['week', 'this', '2024-04-07T22:00:00.000Z', '2024-04-07T22:00:00.000Z', '2024-04-07T22:00:00.000Z'],
    // Across the autumn change: 169 hours.
    ['week', 'last', '2024-10-29T12:00:00.000Z', '2024-10-20T22:00:00.000Z', '2024-10-27T22:59:59.999Z'],
    // A week across the new year.
    ['week', 'this', '2025-01-02T08:00:00.000Z', '2024-12-29T23:00:00.000Z', '2025-01-02T08:00:00.000Z'],
    ['month', 'this', '2024-04-02T10:15:30.250Z', '2024-03-31T22:00:00.000Z', '2024-04-02T10:15:30.250Z'],
    ['month', 'last', '2024-04-02T10:15:30.250Z', '2024-02-29T23:00:00.000Z', '2024-03-31T21:59:59.999Z'],
    // February of a leap year has 29 days.
    ['month', 'last', '2024-03-10T12:00:00.000Z', '2024-01-31T23:00:00.000Z', '2024-02-29T22:59:59.999Z'],
    ['month', 'last', '2025-03-10T12:00:00.000Z', '2025-01-31T23:00:00.000Z', '2025-02-28T22:59:59.999Z'],
    ['month', 'last', '2025-01-02T08:00:00.000Z', '2024-11-30T23:00:00.000Z', '2024-12-31T22:59:59.999Z'],
  ] as const)('%s %s at %s runs from %s to %s', (unit, which, at, from, to) => {
    expect(calendarState(unit, which, new Date(at))).toEqual({ type: 'CALENDAR', unit, which, range: [from, to] })
  })

  it('moves with the current moment and survives storage', () => {
    const later = new Date('2024-04-09T09:00:00.000Z')
    expect(refreshState(calendarState('week', 'last', now), later)).toEqual(calendarState('week', 'last', later))
    const stored = JSON.parse(JSON.stringify(calendarState('month', 'this', now)))
    expect(parseState(stored, now)).toEqual(calendarState('month', 'this', now))
    expect(parseState({ ...stored, which: 'next' }, now)).toEqual(daysState(0, now))
    expect(parseState({ ...stored, unit: 'year' }, now)).toEqual(daysState(0, now))
  })
})

describe('endsNow', () => {
  it.each([
    [daysState(7, now), true],
    [daysState(0, now), true],
    [dayState('today', now), true],
    [dayState('yesterday', now), false],
    [calendarState('week', 'this', now), true],
    [calendarState('month', 'last', now), false],
    [rangeState('2024-05-03', '2024-05-10'), false],
  ])('%j: %s', (state, expected) => {
    expect(endsNow(state)).toBe(expected)
  })
})

describe('period in the address', () => {
  it.each([
    [daysState(0, now), {}],
    [daysState(7, now), { days: '7' }],
    [dayState('yesterday', now), { day: 'yesterday' }],
    [calendarState('week', 'this', now), { week: 'this' }],
    [calendarState('month', 'last', now), { month: 'last' }],
    [rangeState('2024-05-03', '2024-05-10'), { from: '2024-05-02T22:00:00.000Z', to: '2024-05-10T21:59:59.999Z' }],
    [instantState(new Date('2024-05-03T10:30:00Z'), new Date('2024-05-03T08:00:00Z')), { from: '2024-05-03T08:00:00.000Z', to: '2024-05-03T10:30:00.000Z' }],
  ])('%j round-trips as %j', (state, query) => {
    expect(periodQuery(state)).toEqual(query)
    if (Object.keys(query).length) expect(stateFromQuery(query, now)).toEqual(state)
  })

  it('reads calendar days as whole local days, and a day choice at the current moment', () => {
    expect(stateFromQuery({ from: '2024-05-10', to: '2024-05-03' }, now)).toEqual(rangeState('2024-05-03', '2024-05-10'))
    expect(stateFromQuery({ days: '3' }, now)).toEqual(daysState(3, now))
    expect(stateFromQuery({ days: ['14', '7'] }, now)).toEqual(daysState(14, now))
  })

  it.each([
    [{}],
    [{ days: '-1' }],
    [{ days: '1.5' }],
    [{ days: '99999999' }],
    [{ day: 'tomorrow' }],
    [{ week: 'next' }],
    [{ month: '2024-05' }],
    [{ from: '2024-05-03' }],
    [{ from: '2024-05-03', to: 'now' }],
    [{ from: '2024-13-45T00:00:00.000Z', to: '2024-05-03T00:00:00.000Z' }],
  ])('%j names no period', (query) => {
    expect(stateFromQuery(query, now)).toBeUndefined()
  })

  it('a day choice is the same choice whatever its current moment', () => {
    expect(sameChoice(daysState(7, now), daysState(7, new Date()))).toBe(true)
    expect(sameChoice(daysState(7, now), daysState(14, now))).toBe(false)
    expect(sameChoice(rangeState('2024-05-03', '2024-05-10'), rangeState('2024-05-03', '2024-05-11'))).toBe(false)
  })
})

describe('spanText', () => {
  it('shows whole local days as dates, anything else to the minute', () => {
    expect(spanText(rangeState('2024-05-03', '2024-05-10').range)).toBe('2024-05-03 - 2024-05-10')
    expect(spanText(daysState(1, now).range)).toBe('2024-04-01 12:15 - 2024-04-02 12:15')
  })
})
