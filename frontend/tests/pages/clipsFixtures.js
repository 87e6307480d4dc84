// Clips, clip settings and recorder status as the native side answers them.
export const clip = (name, extra = {}) => ({
  path: `/home/u/Videos/Corvane Clips/${name}.mp4`,
  name,
  game: 'Survival',
  size: 3 * 1024 * 1024,
  modified: Date.now() - 3 * 60 * 1000,
  duration: 30,
  audioTracks: 2,
  thumb: `/home/u/Videos/Corvane Clips/.thumbs/${name}.jpg`,
  ...extra,
});

export const CLIP_SETTINGS = {
  clipsDir: '/home/u/Videos/Corvane Clips',
  hotkey: 'F8',
  bufferSecs: 60,
  postSecs: 1,
  fps: 60,
  quality: 'balanced',
  monitor: 0,
  drawMouse: true,
  gameAudio: true,
  gameDevice: '',
  mic: false,
  micDevice: '',
  micVolume: 1,
  audioOffsetMs: 0,
  overlay: true,
  sound: true,
  gameFolders: true,
  ffmpegPath: '',
  enabled: true,
};

export const STATUS = { state: 'recording', error: null, bufferSecs: 59.6, ffmpeg: '/usr/bin/ffmpeg', hotkeyError: null, recorderMissing: false };

export const clipsHandlers = (list, extra = {}) => ({
  clips_get_settings: CLIP_SETTINGS,
  clips_status: STATUS,
  clips_list: list,
  clips_strip: null,
  ...extra,
});


// The editor reads a clip's bytes through the local-file protocol and plays them from an object
// address; here each address remembers which file it holds.
export function stubClipBytes(vi) {
  const blobs = new Map();
  let made = 0;
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url) => ({ ok: true, blob: async () => ({ url }) })),
  );
  vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => {
    const id = `blob:clip-${++made}`;
    blobs.set(id, b.url);
    return id;
  });
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation((id) => blobs.delete(id));
  return blobs;
}
