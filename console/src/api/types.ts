import type { Duration } from '@/lib/duration'
import type { Hours } from '@/lib/hours'

/** Shapes of the API answers after conversion (durations and times converted). */

export interface Cash {
  id: number
  name: string
  storeid: number
  address: string
  store: string
}

export interface Store {
  id: number
  name: string
  /** IANA zone name; null: the chain's zone. */
  zone: string | null
  /** null: open round the clock. */
  hours: Hours | null
}

export interface DurationSet {
  duration_sum: Duration
  duration_avg: Duration
  duration_min: Duration
  duration_max: Duration
}

export interface AdBlock {
  ad: DurationSet & { count: number }
}

export interface InterventionBlock {
  interventions: number
  access_test: DurationSet
  attendant_mode: DurationSet
}

export interface DocumentBlock {
  document: DurationSet
  document_forming: DurationSet
  document_payment: DurationSet
  document_processing: DurationSet
  document_access_test: DurationSet
  document_attendant_mode: DurationSet
}

export interface PositionBlock {
  position_weighting: DurationSet
  position_adding: DurationSet
  position_placed: DurationSet
  position_fractional: number
  position_weight_from_scales: number
  position_visualverify: number
  position_bypass_weightcontrol: number
  position_fuzzy_weight: number
  position_low_weight: number
  position_wrong_weight: number
  position_not_found: number
}

export interface SessionBlock {
  session: DurationSet
}

export type WithCash<T> = T & Cash

export interface Stats extends AdBlock, DocumentBlock, InterventionBlock, PositionBlock, SessionBlock {
  messages: Record<string, InterventionBlock>
}

export interface AdStats extends AdBlock {
  names: Record<string, AdBlock>
  playlists: Record<string, AdBlock>
}

export interface AdStatsName extends AdBlock {
  cashs: WithCash<AdBlock>[]
  playlists: Record<string, AdBlock>
}

export interface AdStatsPlaylist extends AdBlock {
  cashs: WithCash<AdBlock>[]
  names: Record<string, AdBlock>
}

export interface InterventionStats extends InterventionBlock {
  types: Record<string, InterventionBlock>
}

export interface InterventionCashStats extends InterventionBlock {
  cashs: WithCash<InterventionBlock>[]
}

export interface MessageStats extends InterventionBlock {
  messages: Record<string, InterventionBlock>
}

export interface DocumentStats extends DocumentBlock {
  cashs: WithCash<DocumentBlock>[]
}

export interface PositionStats extends PositionBlock {
  cashs: WithCash<PositionBlock>[]
}

export interface SessionStats extends SessionBlock {
  cashs: WithCash<SessionBlock>[]
}

export interface SessionEntry {
  begin: Date | string
  end: Date | string
  duration: Duration
}

export interface CashSessionList extends SessionBlock {
  sessions: SessionEntry[]
}

/** A terminal as the cash server described it. */
export interface CashServerCash {
  id: string
  name: string
  parentId: string
  ip: string
}

export interface ImportResult {
  cashs: Cash[]
  errors: { cash: CashServerCash; error: { code: string; message: string } }[]
}
