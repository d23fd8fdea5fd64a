import { post, segment } from './http'
import type { StatsBody } from '@/composables/useStatsLoader'
import { localInstant, type BucketSize, type Trend } from '@/lib/trend'
import type { PeriodBody } from '@/lib/period'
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

/** The body of a trend call: the period in the browser's offset, so that days are local days. */
export function trendBody(p: { from: string; to: string }, bucket?: BucketSize) {
  return { from: localInstant(p.from), to: localInstant(p.to), ...(bucket ? { bucket } : {}) }
}

/** Figures of a period in time buckets: overall, of the filter's store or of one terminal. */
export const trendApi = {
  overall: (p: StatsBody) => post<Trend>(p.store === undefined ? '/trend' : `/store/${p.store}/trend`, trendBody(p)),
  cash: (id: string, p: StatsBody) => post<Trend>(`/cash/${id}/trend`, trendBody(p)),
}
