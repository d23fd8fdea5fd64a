import { post } from './http'

/** Where the terminals connect and how often they are asked for records (seconds). */
export interface Setup {
  grpc_address: string
  request_interval: number
}

export const setupApi = {
  get: () => post<Setup>('/setup'),
}
