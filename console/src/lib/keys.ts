import type { DurationSet } from '@/api/types'
import type { Duration } from './duration'
import { links } from './links'

/** Keys of the overall and per-terminal summaries, in display order. */
export const summaryKeys = [
  'ad',
  'document',
  'document_forming',
  'document_payment',
  'document_processing',
  'document_access_test',
  'document_attendant_mode',
  'position_weighting',
  'position_adding',
  'position_placed',
  'session',
  'access_test',
  'attendant_mode',
] as const

/** The screen a summary key leads to: its first underscore-separated part, overall or for one terminal. */
export function summaryTarget(key: string, cashId?: string): string {
  const screen = key.split('_')[0]
  return cashId === undefined ? `/${screen}` : `/cash/${cashId}/${screen}`
}

/** Position shares, in display order. */
export const shareKeys = [
  'position_fractional',
  'position_weight_from_scales',
  'position_visualverify',
  'position_bypass_weightcontrol',
  'position_fuzzy_weight',
  'position_low_weight',
  'position_wrong_weight',
  'position_not_found',
] as const

export const positionTimeKeys = ['position_weighting', 'position_adding', 'position_placed'] as const

export const documentKeys = [
  'document',
  'document_forming',
  'document_payment',
  'document_processing',
  'document_access_test',
  'document_attendant_mode',
] as const

export const interventionTypes = ['cancel', 'dialog', 'help', 'idle', 'storno', 'verify', 'weightcontrol'] as const

export const aggregates = ['sum', 'avg', 'min', 'max'] as const
export type Aggregate = (typeof aggregates)[number]

export function pick(set: DurationSet | undefined, aggregate: Aggregate): Duration | undefined {
  return set?.[`duration_${aggregate}`]
}

/** Entries of an answer's map, in the answer's order (sorted by key). */
export function entries<T>(map: Record<string, T> | undefined): [string, T][] {
  return Object.entries(map ?? {})
}

/**
 * Rows of an answer's playlists, each linking to its page. Showings without a
 * playlist (the empty key) are a row of their own, last, under `noPlaylist`
 * and without a page: the playlists then add up to every showing.
 */
export function playlistRows<T>(
  map: Record<string, T> | undefined,
  noPlaylist: string,
): { key: string; label: string; block: T; to?: string }[] {
  const named = entries(map).filter(([name]) => name !== '')
  const rows: { key: string; label: string; block: T; to?: string }[] = named.map(([name, block]) => ({
    key: name,
    label: name,
    block,
    to: links.playlist(name),
  }))
  if (map && '' in map) rows.push({ key: '', label: noPlaylist, block: map[''] })
  return rows
}
