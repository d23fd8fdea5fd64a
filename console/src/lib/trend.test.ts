import { describe, expect, it } from 'vitest'
import { Duration } from './duration'
import { chartData, formatFigure, localInstant, previousPeriod, spanLabel, trendMetrics, type Trend, type TrendBucket } from './trend'

function bucket(from: string, to: string, receipts: number, utilisation = 0): TrendBucket {
  return {
    from,
    to,
    document: { count: receipts, sum: receipts * 100, duration_sum: new Duration(0), duration_avg: new Duration(1500) },
    position: { count: 0 },
    intervention: { count: 0 },
    ad: { count: 0, duration_sum: new Duration(0) },
    session: { count: 0, duration_sum: new Duration(0), utilisation },
  }
}
const metric = (key: string) => trendMetrics.find((m) => m.key === key)!

describe('previousPeriod', () => {
  it('is the same length just before, and none before all time', () => {
    expect(previousPeriod({ from: '2024-05-08T00:00:00.000Z', to: '2024-05-10T12:00:00.000Z' })).toEqual({
      from: '2024-05-05T12:00:00.000Z',
      to: '2024-05-08T00:00:00.000Z',
    })
    expect(previousPeriod({ from: '1970-01-01T00:00:00.000Z', to: '2024-05-10T12:00:00.000Z' })).toBeNull()
  })
})

describe('chartData', () => {
  const current: Trend = {
    bucket: 'day',
    buckets: [
      bucket('2024-05-01T00:00:00+02:00', '2024-05-02T00:00:00+02:00', 0),
      bucket('2024-05-02T00:00:00+02:00', '2024-05-03T00:00:00+02:00', 4),
      bucket('2024-05-03T00:00:00+02:00', '2024-05-03T12:30:00+02:00', 2),
    ],
  }
  const previous: Trend = { bucket: 'day', buckets: [bucket('a', 'b', 7), bucket('c', 'd', 8)] }

  it('lays the previous period on the current one bucket by bucket', () => {
    const data = chartData(current, previous, metric('receipts'), false)
    expect(data.x).toEqual([Date.parse('2024-04-30T22:00:00Z') / 1000, Date.parse('2024-05-01T22:00:00Z') / 1000, Date.parse('2024-05-02T22:00:00Z') / 1000])
    expect(data.current).toEqual([0, 4, 2])
    expect(data.previous).toEqual([7, 8, null])
    expect(data.spans[2]).toEqual([new Date('2024-05-02T22:00:00Z'), new Date('2024-05-03T10:30:00Z')])
  })

  it('over all time leaves out the empty buckets before the first record', () => {
    const data = chartData(current, null, metric('revenue'), true)
    expect(data.current).toEqual([400, 200])
    expect(data.previous).toEqual([null, null])
    expect(chartData({ bucket: 'week', buckets: [current.buckets[0]] }, null, metric('receipts'), true).x).toEqual([])
  })
})

describe('formatFigure', () => {
  it.each([
    ['count', 1234, '1 234 шт.'],
    // Receipt sums arrive in kopecks.
    ['money', 123456750, '1 234 567,50 ₽'],
    ['money', 5, '0,05 ₽'],
    ['duration', 90_000, '1.500 мин'],
    ['share', 0.375, '37.5%'],
  ] as const)('%s %d shows as %j', (unit, value, text) => {
    expect(formatFigure(unit, value).replace(/\u00a0/g, ' ')).toBe(text)
  })
})

describe('times', () => {
  // Local time is Europe/Berlin (test-setup.ts).
  it('writes an instant in the local offset, in summer and winter', () => {
    expect(localInstant('2024-05-02T22:00:00.000Z')).toBe('2024-05-03T00:00:00.000+02:00')
    expect(localInstant('2024-01-15T10:20:30.400Z')).toBe('2024-01-15T11:20:30.400+01:00')
  })

  it('a bucket within one day names the day once', () => {
    expect(spanLabel([new Date('2024-05-03T12:00:00Z'), new Date('2024-05-03T13:00:00Z')])).toBe('2024-05-03 14:00 - 15:00')
    expect(spanLabel([new Date('2024-05-02T22:00:00Z'), new Date('2024-05-03T22:00:00Z')])).toBe('2024-05-03 00:00 - 2024-05-04 00:00')
  })
})
