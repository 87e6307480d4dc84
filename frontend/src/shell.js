// The desktop shell's page client, injected by the native side as window.__CV__.
const shell = () => {
  if (!window.__CV__) throw 'desktop shell not available';
  return window.__CV__;
};

export const invoke = (name, args = {}) => {
  try {
    return shell().invoke(name, args);
  } catch (e) {
    return Promise.reject(e);
  }
};

export const listen = (event, handler) => shell().listen(event, handler);
