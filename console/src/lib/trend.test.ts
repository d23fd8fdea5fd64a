import { describe, expect, it } from 'vitest'
import { Duration } from './duration'
import { calendarState, dayState, daysState, instantState } from './period'
import { chartData, formatFigure, previousPeriod, spanLabel, trendMetrics, type Trend, type TrendBucket } from './trend'

function bucket(from: string, to: string, receipts: number, utilisation = 0, utilisationOpen: number | null = null): TrendBucket {
  return {
    from,
    to,
    document: { count: receipts, sum: receipts * 100, duration_sum: new Duration(0), duration_avg: new Duration(1500) },
    position: { count: 0 },
    intervention: { count: 0 },
    ad: { count: 0, duration_sum: new Duration(0) },
    session: { count: 0, duration_sum: new Duration(0), utilisation, utilisation_open: utilisationOpen },
  }
}
const metric = (key: string) => trendMetrics.find((m) => m.key === key)!

describe('previousPeriod', () => {
  // Local time is Europe/Berlin; Tuesday 2 April 2024, 12:15:30.250 CEST, two days after the spring change.
  const now = new Date('2024-04-02T10:15:30.250Z')
  it.each([
    // The same part of the day, week or month before, on the local clock.
    ['today', dayState('today', now), '2024-03-31T22:00:00.000Z', '2024-04-01T10:15:30.250Z'],
    // The day before yesterday was the 23-hour day of the change.
    ['yesterday', dayState('yesterday', now), '2024-03-30T23:00:00.000Z', '2024-03-31T21:59:59.999Z'],
    ['this week', calendarState('week', 'this', now), '2024-03-24T23:00:00.000Z', '2024-03-26T11:15:30.250Z'],
    ['last week', calendarState('week', 'last', now), '2024-03-17T23:00:00.000Z', '2024-03-24T22:59:59.999Z'],
    ['this month', calendarState('month', 'this', now), '2024-02-29T23:00:00.000Z', '2024-03-02T11:15:30.250Z'],
    // The 31st of March is compared with the last day of February.
    ['this month on the 31st', calendarState('month', 'this', new Date('2024-03-31T10:00:00.000Z')), '2024-01-31T23:00:00.000Z', '2024-02-29T11:00:00.000Z'],
    ['last month', calendarState('month', 'last', now), '2024-01-31T23:00:00.000Z', '2024-02-29T22:59:59.999Z'],
    // Day choices and custom ranges: the same length just before.
    ['7 days', daysState(7, now), '2024-03-19T12:15:30.250Z', '2024-03-26T11:15:30.250Z'],
    ['a range', instantState(new Date('2024-05-08T00:00:00.000Z'), new Date('2024-05-10T12:00:00.000Z')), '2024-05-05T12:00:00.000Z', '2024-05-08T00:00:00.000Z'],
  ] as const)('%s', (_, state, from, to) => {
    expect(previousPeriod(state)).toEqual({ from, to })
  })

  it('is none before all time', () => {
    expect(previousPeriod(daysState(0, now))).toBeNull()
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
    const data = chartData(current, previous, metric('receipts'), { allTime: false, running: false })
    expect(data.x).toEqual([Date.parse('2024-04-30T22:00:00Z') / 1000, Date.parse('2024-05-01T22:00:00Z') / 1000, Date.parse('2024-05-02T22:00:00Z') / 1000])
    expect(data.current).toEqual([0, 4, 2])
    expect(data.previous).toEqual([7, 8, null])
    expect(data.spans[2]).toEqual([new Date('2024-05-02T22:00:00Z'), new Date('2024-05-03T10:30:00Z')])
  })

  it('marks the last bucket as running only while the period ends now', () => {
    expect(chartData(current, null, metric('receipts'), { allTime: false, running: true }).partial).toBe(true)
    expect(chartData(current, null, metric('receipts'), { allTime: false, running: false }).partial).toBe(false)
    expect(chartData({ bucket: 'day', buckets: [] }, null, metric('receipts'), { allTime: true, running: true }).partial).toBe(false)
  })

  it('over all time leaves out the empty buckets before the first record', () => {
    const data = chartData(current, null, metric('revenue'), { allTime: true, running: false })
    expect(data.current).toEqual([400, 200])
    expect(data.previous).toEqual([null, null])
    expect(chartData({ bucket: 'week', buckets: [current.buckets[0]] }, null, metric('receipts'), { allTime: true, running: false }).x).toEqual([])
  })

  it('draws utilisation over opening hours with gaps where no store was open', () => {
    const hours: Trend = {
      bucket: 'hour',
      buckets: [
        bucket('2024-05-03T00:00:00Z', '2024-05-03T01:00:00Z', 0, 0.1, null),
        bucket('2024-05-03T01:00:00Z', '2024-05-03T02:00:00Z', 3, 0.2, 0.5),
      ],
    }
    const data = chartData(hours, hours, metric('utilisationOpen'), { allTime: false, running: false })
    expect(data.current).toEqual([null, 0.5])
    expect(data.previous).toEqual([null, 0.5])
    expect(chartData(hours, null, metric('utilisation'), { allTime: false, running: false }).current).toEqual([0.1, 0.2])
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
  it('a bucket within one day names the day once', () => {
    expect(spanLabel([new Date('2024-05-03T12:00:00Z'), new Date('2024-05-03T13:00:00Z')])).toBe('2024-05-03 14:00 - 15:00')
    expect(spanLabel([new Date('2024-05-02T22:00:00Z'), new Date('2024-05-03T22:00:00Z')])).toBe('2024-05-03 00:00 - 2024-05-04 00:00')
  })
})
