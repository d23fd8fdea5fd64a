import { post, segment } from './http'

/** The fleet watch's rules, in the order the console lists them. */
export const alertRules = ['cash_silent', 'store_down', 'cash_never', 'unknown_address', 'interventions', 'clock_skew', 'server'] as const
export type AlertRuleName = (typeof alertRules)[number]

/** firing: fired and not acknowledged; acknowledged: still firing, repeats stopped; resolved: over. */
export type AlertState = 'firing' | 'acknowledged' | 'resolved'
/** Which alerts the list asks for: active ones (firing and acknowledged), resolved ones, or all. */
export type AlertListState = 'active' | 'resolved' | 'all'

export interface AlertAck {
  /** The acknowledging user's login; "" without access control. */
  by: string
  at: string
  comment: string
}


/** An alert as the server reports it; instants are RFC 3339 texts. */
export interface Alert {
  id: number
  rule: string
  state: AlertState
  store: { id: number; name: string } | null
  cash: { id: number; name: string } | null
  address: string | null
  since: string
  fired_at: string
  resolved_at: string | null
  text: string
  ack: AlertAck | null
}

export interface AlertFilter {
  state: AlertListState
  store: number | null
  rule: string | null
}

/** A rule's settings: the common three and its thresholds, each by its own name. */
export interface AlertRule {
  rule: string
  enabled: boolean
  /** Hold-down: minutes a condition lasts before the alert fires. */
  for: number
  /** Minutes between repeats while firing; 0: never. */
  repeat: number
  [threshold: string]: unknown
}

/** A weekly recurring window: weekdays (Monday 1) and local times of the store's zone. */
export interface WeeklyWindow {
  days: number[]
  from: string
  to: string
}

export interface MaintenanceWindow {
  id: number
  /** The store's id, or null for a terminal's window. */
  store: number | null
  /** The terminal's id, or null for a store's window. */
  cash: number | null
  from: string | null
  to: string | null
  weekly: WeeklyWindow | null
  comment: string
}

/** A new window: exactly one of store and cash, and either from and to or weekly. */
export type MaintenanceInput = ({ store: number } | { cash: number }) &
  ({ from: string; to: string } | { weekly: WeeklyWindow }) & { comment?: string }

export type ChannelName = 'email' | 'telegram' | 'webhook'
export const channelNames: ChannelName[] = ['email', 'telegram', 'webhook']

/** The body of the list call: the state always, the store and the rule when chosen. */
export function alertListBody(filter: AlertFilter) {
  return {
    state: filter.state,
    ...(filter.store !== null ? { store: filter.store } : {}),
    ...(filter.rule ? { rule: filter.rule } : {}),
  }
}

export const alertApi = {
  list: (filter: AlertFilter) => post<{ now: string; alerts: Alert[] }>('/alert/list', alertListBody(filter)),
  counts: () => post<{ firing: number; acknowledged: number }>('/alert/counts'),
  /** The comment is sent when there is one. */
  ack: (id: number, comment: string) => post<Alert>(`/alert/${segment(id)}/ack`, comment ? { comment } : {}),
  rules: () => post<{ rules: AlertRule[] }>('/alert/rules').then((r) => r.rules),
  /** Sends the members to change only. */
  editRule: (rule: string, changes: Record<string, unknown>) => post<AlertRule>('/alert/rules/edit', { rule, ...changes }),
  maintenance: () => post<{ windows: MaintenanceWindow[] }>('/alert/maintenance').then((r) => r.windows),
  addMaintenance: (input: MaintenanceInput) => post<MaintenanceWindow>('/alert/maintenance/add', input),
  removeMaintenance: (id: number) => post<unknown>(`/alert/maintenance/${segment(id)}/remove`),
  /** What the notification channels are set to; empty when sending is not set up. */
  channels: () => post<Record<string, unknown>>('/alert/channels'),
  testChannel: (channel: ChannelName) => post<{ ok: boolean }>('/alert/channels/test', { channel }),
}
