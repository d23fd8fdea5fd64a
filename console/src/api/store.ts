import { post, searchQuery } from './http'
import type { Store } from './types'

/** A store's fields for add and edit; on edit an absent member keeps its value, null clears it. */
export type StoreInput = { name: string } & Partial<Pick<Store, 'zone' | 'hours'>>

/** A store as the list gives it: with the number of its terminals. */
export type ListedStore = Store & { cashs: number }

export const storeApi = {
  list: (q = '') => post<{ list: ListedStore[] }>(`/store/list${searchQuery(q)}`).then((r) => r.list),
  get: (id: number) => post<Store>(`/store/${id}`),
  add: (input: StoreInput) => post<Store>('/store/add', input),
  edit: (id: number, input: StoreInput) => post<Store>(`/store/${id}/edit`, input),
  /** Moves the store's terminals into store `into` and removes the store; answers `into`. */
  merge: (id: number, into: number) => post<Store>(`/store/${id}/merge`, { into }),
  remove: (id: number) => post<Record<string, never>>(`/store/${id}/remove`),
}
