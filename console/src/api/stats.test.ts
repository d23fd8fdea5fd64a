import { describe, expect, it } from 'vitest'
import { epoch } from '@/lib/period'
import { trendBody } from './stats'

describe('trendBody', () => {
  const period = { from: '2024-10-26T22:00:00.000Z', to: '2024-10-28T23:00:00.000Z' }

  it("sends the period's instants with the browser's zone", () => {
    // Local time is Europe/Berlin (test-setup.ts).
    expect(trendBody(period, 'day')).toEqual({ ...period, tz: 'Europe/Berlin', bucket: 'day' })
  })

  it('leaves the zone to the server when the browser names none', () => {
    expect(trendBody(period, undefined, '')).toEqual(period)
  })

  it('leaves from out over all time: the server starts at the first record', () => {
    expect(trendBody({ ...period, from: epoch }, 'week')).toEqual({ to: period.to, tz: 'Europe/Berlin', bucket: 'week' })
  })
})
