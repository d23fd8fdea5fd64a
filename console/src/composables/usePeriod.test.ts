import { describe, expect, it, vi } from 'vitest'
import { followAddress, onPeriodChoice, usePeriod } from './usePeriod'

describe('the period and the address', () => {
  it('an address with a period selects it; one without carries the current period, or means all time after a history step', () => {
    const period = usePeriod()
    expect(followAddress({ days: '7' }, false)).toBeUndefined()
    expect(period.state.value).toMatchObject({ type: 'DAYS', days: 7 })

    // A link to another screen: the address is to carry the period.
    expect(followAddress({ q: 'x' }, false)).toEqual({ days: '7' })
    expect(period.state.value).toMatchObject({ type: 'DAYS', days: 7 })

    // Back to an entry without a period: all time, nothing to carry.
    expect(followAddress({}, true)).toBeUndefined()
    expect(period.state.value).toMatchObject({ type: 'DAYS', days: 0 })
    expect(followAddress({}, false)).toBeUndefined()
  })

  it('an address naming the current choice keeps its moment, so the figures do not load twice', () => {
    const period = usePeriod()
    period.chooseDay('today')
    const before = period.state.value
    followAddress({ day: 'today' }, false)
    expect(period.state.value).toBe(before)
  })

  it('a new choice moves the address; the same choice again only refreshes', () => {
    const move = vi.fn()
    onPeriodChoice(move)
    const period = usePeriod()
    period.chooseDays(30)
    period.chooseDays(30)
    period.chooseCalendar('week', 'last')
    period.chooseCalendar('week', 'last')
    period.chooseCalendar('month', 'this')
    period.chooseInstants(new Date('2024-05-03T10:00:00Z'), new Date('2024-05-03T08:00:00Z'))
    expect(move.mock.calls).toEqual([
      [{ days: '30' }],
      [{ week: 'last' }],
      [{ month: 'this' }],
      [{ from: '2024-05-03T08:00:00.000Z', to: '2024-05-03T10:00:00.000Z' }],
    ])
    onPeriodChoice(() => {})
  })
})
