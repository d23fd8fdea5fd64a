import { post, searchQuery } from './http'
import type { Store } from './types'

/** A store's fields for add and edit; on edit an absent member keeps its value, null clears it. */
export type StoreInput = { name: string } & Partial<Pick<Store, 'zone' | 'hours'>>

export const storeApi = {
  list: (q = '') => post<{ list: Store[] }>(`/store/list${searchQuery(q)}`).then((r) => r.list),
  get: (id: number) => post<Store>(`/store/${id}`),
  add: (input: StoreInput) => post<Store>('/store/add', input),
  edit: (id: number, input: StoreInput) => post<Store>(`/store/${id}/edit`, input),
}
