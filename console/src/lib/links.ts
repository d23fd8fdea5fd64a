/** Client paths of the screens that take a free text; the text is percent-encoded as one segment. */
export const links = {
  ad: (name: string) => `/ad/${encodeURIComponent(name)}`,
  playlist: (playlist: string) => `/ad/playlist/${encodeURIComponent(playlist)}`,
  intervention: (type: string) => `/intervention/${encodeURIComponent(type)}`,
  message: (text: string) => `/message/${encodeURIComponent(text)}`,
  cash: (id: number | string, screen = '') => (screen ? `/cash/${id}/${screen}` : `/cash/${id}`),
}
