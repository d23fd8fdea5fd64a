import type { Duration } from './duration'
import { epoch, unitBefore, type DayState, type PeriodBody } from './period'
import { formatDuration, formatMinute, formatShare } from './format'
import { browserZone } from './zone'

export type BucketSize = 'hour' | 'day' | 'week'

/** One time bucket of a trend answer (durations converted, times as the server's texts). */
export interface TrendBucket {
  from: string
  to: string
  document: { count: number; sum: number; duration_sum: Duration; duration_avg: Duration }
  position: { count: number }
  intervention: { count: number } & Record<string, number>
  ad: { count: number; duration_sum: Duration }
  /** utilisation_open: session time over the bucket's opening time; null when no store of the scope was open. */
  session: { count: number; duration_sum: Duration; utilisation: number; utilisation_open: number | null }
}

export interface Trend {
  bucket: BucketSize
  buckets: TrendBucket[]
}

/** money: kopecks, as the terminals send a receipt's sum; shown in rubles. */
export type TrendUnit = 'count' | 'money' | 'duration' | 'share'

/** The figures a chart can show, each read from a bucket as a plain number. */
export const trendMetrics = [
  { key: 'receipts', unit: 'count', value: (b: TrendBucket) => b.document.count },
  { key: 'revenue', unit: 'money', value: (b: TrendBucket) => b.document.sum },
  { key: 'receiptTime', unit: 'duration', value: (b: TrendBucket) => b.document.duration_avg.ms },
  { key: 'positions', unit: 'count', value: (b: TrendBucket) => b.position.count },
  { key: 'interventions', unit: 'count', value: (b: TrendBucket) => b.intervention.count },
  { key: 'ads', unit: 'count', value: (b: TrendBucket) => b.ad.count },
  { key: 'utilisation', unit: 'share', value: (b: TrendBucket) => b.session.utilisation },
  { key: 'utilisationOpen', unit: 'share', value: (b: TrendBucket) => b.session.utilisation_open ?? null },
] as const satisfies readonly { key: string; unit: TrendUnit; value: (b: TrendBucket) => number | null }[]
export type TrendMetric = (typeof trendMetrics)[number]

const grouped = new Intl.NumberFormat('ru-RU', { maximumFractionDigits: 2 })
const rubles = new Intl.NumberFormat('ru-RU', { style: 'currency', currency: 'RUB' })

/** An amount in kopecks as rubles with kopecks and the ruble sign: 1 234,50 ₽. */
export function formatMoney(kopecks: number): string {
  return rubles.format(kopecks / 100)
}

/** A figure with its unit, as tooltips and axes show it. */
export function formatFigure(unit: TrendUnit, value: number): string {
  switch (unit) {
    case 'count':
      return `${grouped.format(value)} шт.`
    case 'duration':
      return formatDuration(Math.round(value))
    case 'share':
      return formatShare(value)
    case 'money':
      return formatMoney(value)
  }
}

/**
 * The period a trend compares a period with. For a calendar day, week or month it is the same
 * part of the one before: last week gives the week before it, this month up to the 10th at
 * 14:00 the month before up to its 10th at 14:00. For any other period it is the same length
 * just before; none before all time.
 */
export function previousPeriod(state: DayState, zone = browserZone()): PeriodBody | null {
  const [from, to] = state.range
  if (from === epoch) return null
  if (state.type !== 'DAY' && state.type !== 'CALENDAR') {
    return { from: new Date(2 * Date.parse(from) - Date.parse(to)).toISOString(), to: from }
  }
  const unit = state.type === 'DAY' ? 'day' : state.unit
  const whole = state.type === 'DAY' ? state.day === 'yesterday' : state.which === 'last'
  const start = new Date(from)
  const end = whole ? new Date(start.getTime() - 1) : unitBefore(unit, new Date(to), zone)
  return { from: unitBefore(unit, start, zone).toISOString(), to: end.toISOString() }
}

function hasRecords(b: TrendBucket): boolean {
  return b.document.count + b.position.count + b.intervention.count + b.ad.count + b.session.count > 0
}

/** What a chart draws: bucket starts in seconds, the figures of the period and of the one before. */
export interface ChartData {
  bucket: BucketSize
  x: number[]
  /** null: no figure for the bucket (drawn as a gap). */
  current: (number | null)[]
  previous: (number | null)[]
  /** Each bucket's span, for the tooltip and for narrowing the period. */
  spans: [Date, Date][]
  /** Whether the last bucket is still running (the period ends now), so its figures are not yet whole. */
  partial: boolean
}

/**
 * The chart of one figure. The previous period's buckets are laid on the current ones in
 * order: both periods have the same length and bucket size. Over all time the empty buckets
 * before the first record are left out.
 */
export function chartData(
  current: Trend,
  previous: Trend | null,
  metric: TrendMetric,
  period: { allTime: boolean; running: boolean },
): ChartData {
  let first = 0
  if (period.allTime) {
    first = current.buckets.findIndex(hasRecords)
    if (first < 0) first = current.buckets.length
  }
  const buckets = current.buckets.slice(first)
  return {
    bucket: current.bucket,
    x: buckets.map((b) => Date.parse(b.from) / 1000),
    current: buckets.map(metric.value),
    previous: buckets.map((_, i) => {
      const b = previous?.buckets[first + i]
      return b ? metric.value(b) : null
    }),
    spans: buckets.map((b) => [new Date(b.from), new Date(b.to)]),
    partial: period.running && buckets.length > 0,
  }
}

/** A bucket's span for the tooltip: "2024-05-03 14:00 - 15:00" within one day, else both ends in full. */
export function spanLabel([from, to]: [Date, Date], zone?: string): string {
  const [a, b] = [formatMinute(from, zone), formatMinute(to, zone)]
  return a.slice(0, 10) === b.slice(0, 10) ? `${a} - ${b.slice(11)}` : `${a} - ${b}`
}

