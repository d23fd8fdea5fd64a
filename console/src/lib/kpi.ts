import { formatDuration } from './format'
import { formatMoney } from './trend'

/**
 * The key figures of one period as the server sends them: money in kopecks, the time per
 * receipt in nanoseconds, the interventions per 100 receipts and the utilisation in opening
 * hours as plain numbers. null: no receipts (or no opening time) to work a figure out from.
 */
export interface KpiFigures {
  from: string
  to: string
  receipts: number
  revenue: number
  average_receipt: number | null
  time_per_receipt: number | null
  interventions_per_100: number | null
  utilisation_open: number | null
}

/** /api/kpi: a period, the one of the same length just before it and the same days a week earlier (none over all time). */
export interface KpiAnswer {
  current: KpiFigures
  previous: KpiFigures | null
  week_before: KpiFigures | null
}

/** /api/store/ranking: every store's figures of the period and of the one just before. */
export interface RankingAnswer {
  stores: { id: number; name: string; current: KpiFigures; previous: KpiFigures | null }[]
}

export type KpiKey = 'receipts' | 'revenue' | 'average_receipt' | 'time_per_receipt' | 'interventions_per_100' | 'utilisation_open'

/** The figures in the order the tiles and the ranking show them; for the last ones a smaller value is better. */
export const kpiKeys: readonly KpiKey[] = [
  'receipts',
  'revenue',
  'average_receipt',
  'time_per_receipt',
  'interventions_per_100',
  'utilisation_open',
]
const lowerIsBetter: ReadonlySet<KpiKey> = new Set(['time_per_receipt', 'interventions_per_100'])

const count = new Intl.NumberFormat('ru-RU', { maximumFractionDigits: 0 })
const rate = new Intl.NumberFormat('ru-RU', { minimumFractionDigits: 1, maximumFractionDigits: 1 })
const percent = new Intl.NumberFormat('ru-RU', { style: 'percent', minimumFractionDigits: 1, maximumFractionDigits: 1 })
const change = new Intl.NumberFormat('ru-RU', {
  style: 'percent',
  minimumFractionDigits: 1,
  maximumFractionDigits: 1,
  signDisplay: 'exceptZero',
})

/** A figure as a tile or a ranking cell shows it; a dash when there is none. */
export function formatKpi(key: KpiKey, value: number | null): string {
  if (value === null) return '—'
  switch (key) {
    case 'receipts':
      return count.format(value)
    case 'revenue':
    case 'average_receipt':
      return formatMoney(value)
    case 'time_per_receipt':
      // Whole milliseconds, as the console shows every duration.
      return formatDuration(Math.trunc(value / 1e6))
    case 'interventions_per_100':
      return rate.format(value)
    case 'utilisation_open':
      return percent.format(value)
  }
}

/** The relative change from `before` to `now` (0.25 for a quarter more); none without both or from zero. */
export function relativeChange(now: number | null, before: number | null): number | null {
  if (now === null || before === null || before === 0) return null
  return (now - before) / before
}

/** "+12,5 %", "−3,0 %", "0,0 %". */
export function formatChange(delta: number): string {
  return change.format(delta)
}

/** Whether a change is for the better: more receipts and money, less time and fewer interventions. */
export function verdict(key: KpiKey, delta: number | null): 'better' | 'worse' | 'same' | null {
  if (delta === null) return null
  // Changes that round to 0,0 % are no change.
  if (Math.abs(delta) < 0.0005) return 'same'
  return delta > 0 !== lowerIsBetter.has(key) ? 'better' : 'worse'
}
