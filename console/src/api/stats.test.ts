import { describe, expect, it } from 'vitest'
import { trendBody } from './stats'

describe('trendBody', () => {
  const period = { from: '2024-10-26T22:00:00.000Z', to: '2024-10-28T23:00:00.000Z' }

  it("sends the period's instants with the browser's zone", () => {
    // Local time is Europe/Berlin (test-setup.ts).
    expect(trendBody(period, 'day')).toEqual({ ...period, tz: 'Europe/Berlin', bucket: 'day' })
  })

  it('falls back to the offset of the period when the browser names no zone', () => {
    expect(trendBody(period, undefined, '')).toEqual({
      from: '2024-10-27T00:00:00.000+02:00',
      to: '2024-10-29T00:00:00.000+01:00',
    })
  })
})
