import { post, searchQuery } from './http'
import type { Store } from './types'

export const storeApi = {
  list: (q = '') => post<{ list: Store[] }>(`/store/list${searchQuery(q)}`).then((r) => r.list),
}
