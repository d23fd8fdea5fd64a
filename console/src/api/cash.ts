import { post, searchQuery } from './http'
import type { PeriodBody } from '@/lib/period'
import type { ListMembers } from '@/lib/paging'
import type { CashState, FleetCounts, FleetState } from '@/lib/fleet'
import type {
  AdStats,
  Cash,
  CashSessionList,
  DocumentBlock,
  ImportResult,
  InterventionStats,
  MessageStats,
  PositionBlock,
  Stats,
} from './types'

export interface CashInput {
  name: string
  store: string
  address: string
}

export const cashApi = {
  get: (id: string) => post<Cash>(`/cash/${id}`),
  list: (q = '') => post<{ list: Cash[] }>(`/cash/list${searchQuery(q)}`).then((r) => r.list),
  add: (input: CashInput) => post<Cash>('/cash/add', input),
  edit: (id: string, input: CashInput) => post<Cash>(`/cash/${id}/edit`, input),
  remove: (id: string) => post<Record<string, never>>(`/cash/${id}/remove`),
  importFromCashServer: (input: { address: string; user: string; password: string }) =>
    post<ImportResult>('/cash/add/multiple/cashserver', input),

  /**
   * Every terminal's connection and data state, and the unknown addresses that tried to connect;
   * with list members, the page of the list they choose and its total.
   */
  fleetState: (silentHours: number, list: Partial<ListMembers> = {}) =>
    post<FleetState>('/cash/state', { silent_hours: silentHours, ...list }),
  /** The terminals by state and the problems among them, without the list: what the navigation shows. */
  fleetCounts: (silentHours: number) => post<FleetCounts>('/cash/state/counts', { silent_hours: silentHours }),
  state: (id: string) => post<CashState>(`/cash/${id}/state`),

  stats: (id: string, p: PeriodBody) => post<Stats>(`/cash/${id}/stats`, p),
  ad: (id: string, p: PeriodBody) => post<AdStats>(`/cash/${id}/ad`, p),
  document: (id: string, p: PeriodBody) => post<DocumentBlock>(`/cash/${id}/document`, p),
  position: (id: string, p: PeriodBody) => post<PositionBlock>(`/cash/${id}/position`, p),
  intervention: (id: string, p: PeriodBody) => post<InterventionStats>(`/cash/${id}/intervention`, p),
  message: (id: string, p: PeriodBody) => post<MessageStats>(`/cash/${id}/message`, p),
  session: (id: string, p: PeriodBody) => post<CashSessionList>(`/cash/${id}/session`, p),
}
