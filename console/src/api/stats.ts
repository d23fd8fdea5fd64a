import { post, segment } from './http'
import type { StatsBody } from '@/composables/useStatsLoader'
import { periodZone } from '@/composables/usePeriod'
import type { BucketSize, Trend } from '@/lib/trend'
import type { KpiAnswer, RankingAnswer } from '@/lib/kpi'
import { epoch, type PeriodBody } from '@/lib/period'
import type {
  AdStats,
  AdStatsName,
  AdStatsPlaylist,
  DocumentStats,
  InterventionCashStats,
  InterventionStats,
  MessageStats,
  PositionStats,
  SessionStats,
  Stats,
} from './types'

export const statsApi = {
  stats: (p: PeriodBody) => post<Stats>('/stats', p),
  ad: (p: PeriodBody) => post<AdStats>('/ad', p),
  adName: (name: string, p: PeriodBody) => post<AdStatsName>(`/ad/${segment(name)}`, p),
  adPlaylist: (playlist: string, p: PeriodBody) => post<AdStatsPlaylist>(`/ad/playlist/${segment(playlist)}`, p),
  intervention: (p: PeriodBody) => post<InterventionStats>('/intervention', p),
  interventionType: (type: string, p: PeriodBody) => post<InterventionCashStats>(`/intervention/${segment(type)}`, p),
  document: (p: PeriodBody) => post<DocumentStats>('/document', p),
  message: (p: PeriodBody) => post<MessageStats>('/message', p),
  messageText: (text: string, p: PeriodBody) => post<InterventionCashStats>(`/message/${segment(text)}`, p),
  position: (p: PeriodBody) => post<PositionStats>('/position', p),
  session: (p: PeriodBody) => post<SessionStats>('/session', p),
}

/**
 * The body of a trend call: the period's instants and the zone of the periods (the browser's,
 * or a store's while its screen shows store time), so that buckets are that zone's calendar
 * hours, days and weeks (daylight saving time included). A browser that names no zone leaves
 * `tz` out, and the server buckets in the store's or the chain's zone. Over all time `from` is
 * left out: the server starts the trend at the first stored record instead of 1970.
 */
export function trendBody(p: { from: string; to: string }, bucket?: BucketSize, zone = trendZone()) {
  return {
    ...(p.from === epoch ? {} : { from: p.from }),
    to: p.to,
    ...(zone ? { tz: zone } : {}),
    ...(bucket ? { bucket } : {}),
  }
}

function trendZone(): string | undefined {
  return Intl.DateTimeFormat().resolvedOptions().timeZone ? periodZone() : undefined
}

/** Figures of a period in time buckets: overall, of the filter's store or of one terminal. */
export const trendApi = {
  overall: (p: StatsBody) => post<Trend>(p.store === undefined ? '/trend' : `/store/${p.store}/trend`, trendBody(p)),
  cash: (id: string, p: StatsBody) => post<Trend>(`/cash/${id}/trend`, trendBody(p)),
}

/** Key figures: the period's beside the two it is compared with (the filter's store or all), and every store's. */
export const kpiApi = {
  kpi: (p: StatsBody) => post<KpiAnswer>('/kpi', { from: p.from, to: p.to, ...(p.store === undefined ? {} : { store: p.store }) }),
  ranking: (p: PeriodBody) => post<RankingAnswer>('/store/ranking', { from: p.from, to: p.to }),
}
