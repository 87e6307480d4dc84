import { Avatar } from '../../components/Avatar.jsx';

// A player's head by uuid from the avatar service, with the online dot when the state is known.
export function FriendAvatar({ uuid, name, size, online }) {
  return (
    <span className="fav" style={{ width: size, height: size }}>
      <Avatar account={{ kind: 'msa', uuid, username: name }} size={size} />
      {online !== undefined && <span className={online ? 'dot on' : 'dot'} />}
    </span>
  );
}
